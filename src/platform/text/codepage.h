#pragma once
// The host link's text encoding: the process locale's character set (what the locale reports
// after setlocale(LC_ALL, "")), converted with iconv. Program text is UTF-8.
#include <string>
#include <string_view>

namespace lv {

// The charset name the host link uses, e.g. "UTF-8" or "ANSI_X3.4-1968".
std::string HostCodePage();

// UTF-8 → host code page. A character the code page lacks becomes its replacement ("?"), as
// does a byte that is not valid UTF-8; nothing fails.
std::string ToHostCodePage(std::string_view utf8);
// Host code page → UTF-8. A byte sequence that is invalid in the code page becomes U+FFFD.
std::string FromHostCodePage(std::string_view bytes);

// Same, with an explicit charset (tests; hosts that know better).
std::string ConvertText(std::string_view text, const std::string& from, const std::string& to,
                        std::string_view replacement);

}  // namespace lv
