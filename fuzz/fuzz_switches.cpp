// Command-line switch lookup and the integer conversion. The conversion is checked against an
// independent reading built on std::from_chars.
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "app/switches.h"
#include "fuzz_input.h"
#include "platform/text/int_conv.h"

namespace {

using lv::fuzz::Fail;

// The input is used twice: whole, as the text of one integer, and cut at each NUL into arguments
// behind a fixed program name. Every value the switch lookup returns goes through the same
// conversion check, in which Expected works out the answer separately from the code under test.
bool IsDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// The order is spaces, one sign, one hex prefix, then digits to the very end. So "-$10" gives -16,
// while "$-10" and "10 " give nothing.
std::optional<int32_t> Expected(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    hex = true;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    hex = true;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (!IsDigit(c, hex)) return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, hex ? 16 : 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;  // over 64 bits
  // Hex may fill all 32 bits, whatever its sign. Decimal is held to the signed range, which
  // reaches one further below zero: -2147483648 passes and 2147483648 does not.
  const uint64_t limit = hex ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  if (magnitude > limit) return std::nullopt;
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  // Going through uint32_t wraps large hex values into the signed range: "$FFFFFFFF" becomes -1
  // and "-$FFFFFFFF" becomes 1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

void CheckConversion(std::string_view text) {
  // Optionals are compared, so the two must agree on refusal as well as on the value.
  if (lv::TryStrToInt(text) != Expected(text)) Fail("TryStrToInt disagrees with from_chars");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckConversion(text);

  std::vector<std::string> arguments{"lanternview"};
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const lv::TCommandLine commandLine(arguments);
  // The loop goes past both ends on purpose: -1, 0 and ParamCount() + 1 must give an empty name
  // and value.
  for (int i = -1; i <= commandLine.ParamCount() + 1; ++i) {
    const std::string name = commandLine.GetParamSwitchName(i, '=', "-/", true);
    const std::string value = commandLine.GetParamSwitchValue(i, '=', true);
    CheckConversion(value);
    if (i < 1 || i > commandLine.ParamCount()) {
      if (!name.empty() || !value.empty()) Fail("a parameter out of range has a name or value");
      continue;
    }
    // Trimmed names and values have no blank at either end.
    for (const std::string& part : {name, value})
      if (!part.empty() && (static_cast<unsigned char>(part.front()) <= 0x20 ||
                            static_cast<unsigned char>(part.back()) <= 0x20))
        Fail("a trimmed part keeps a blank");
    (void)commandLine.GetCmdLineSwitchValue(name, '=', "-/", true);
  }
  // The results are ignored; these lookups only have to return normally, whatever the arguments
  // hold.
  for (const char* name : {"drawPort", "parentID", "showSelf"}) (void)commandLine.IntSwitch(name, -1);
  return 0;
}
