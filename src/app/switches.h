#pragma once
// Command-line switches: name=value with an optional switch character in front.
#include <string>
#include <string_view>
#include <vector>

namespace lv {

// `arguments[0]` is the program and is never looked at; parameters count from 1.
class TCommandLine {
 public:
  explicit TCommandLine(std::vector<std::string> arguments) : FArguments(std::move(arguments)) {}

  int ParamCount() const { return FArguments.empty() ? 0 : static_cast<int>(FArguments.size()) - 1; }
  std::string GetParamSwitchName(int index, char separator, std::string_view switchChars, bool trimName) const;
  std::string GetParamSwitchValue(int index, char separator, bool trimValue) const;
  // The value of the first parameter whose name matches (a-z compared without case), or "".
  std::string GetCmdLineSwitchValue(std::string_view name, char separator, std::string_view switchChars,
                                    bool trimValue) const;
  // The three switches of this program use "=", "-/" and trimming, and convert to an integer.
  int32_t IntSwitch(std::string_view name, int32_t fallback) const;

  const std::vector<std::string>& Arguments() const { return FArguments; }

 private:
  std::vector<std::string> FArguments;
};

// Removes every character up to U+0020 from both ends.
std::string Trim(std::string_view text);
// Upper-cases a-z only.
std::string UpperAscii(std::string_view text);

}  // namespace lv
