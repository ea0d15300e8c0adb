#pragma once
// The command language of lanternview-host: one line of standard input (or one command-line
// option, rewritten as a line) becomes the command documents it stands for.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lv::host {

struct TParsedCommand {
  std::vector<std::string> Documents;  // to send in this order
  bool Quit = false;
  bool Help = false;
};

// Throws std::invalid_argument, with the expected form, for a line it cannot read.
TParsedCommand ParseCommand(std::string_view ALine);

// A decimal integer, optional sign, nothing around it.
int ParseInteger(std::string_view AText);
// Integers separated by any of ASeparators ("400x300", "10,20"); ACount of them exactly.
std::vector<int> ParseIntegers(std::string_view AText, std::string_view ASeparators, size_t ACount);

extern const char* const kCommandHelp;

}  // namespace lv::host
