#pragma once
// The integer conversion that switch values and command values share: leading spaces, an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x" or "0x" (either case).
// Anything else, trailing spaces included, fails. Hexadecimal takes the full 32 bits
// ("$FFFFFFFF" is -1); decimal must fit a signed 32-bit integer.
#include <cstdint>
#include <optional>
#include <string_view>

namespace lv {

std::optional<int32_t> TryStrToInt(std::string_view text);

inline int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  return TryStrToInt(text).value_or(fallback);
}

}  // namespace lv
