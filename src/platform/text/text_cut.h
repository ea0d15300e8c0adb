#pragma once
// A bound on page text that passes through this program (console lines): a longer text is cut on
// a character boundary, and the cut carries a mark a reader sees.
#include <cstddef>
#include <string>
#include <string_view>

namespace lv {

inline constexpr std::string_view kCutMark = " [... cut by lanternview]";
// One page console line's text, UTF-8 bytes, on the console link and in the log.
inline constexpr size_t kMaxConsoleTextBytes = 1u << 20;

// The length of the longest start of the UTF-8 `text` of at most `maxBytes` that does not end
// inside a character.
size_t Utf8PrefixLength(std::string_view text, size_t maxBytes);
// `text` itself when it holds at most `maxBytes`; otherwise its first Utf8PrefixLength bytes
// followed by kCutMark.
std::string CutText(std::string_view text, size_t maxBytes);

}  // namespace lv
