#pragma once
// A page as a data: URL, for tests that drive the engine directly.
#include <cctype>
#include <cstring>
#include <string>

namespace lv::e2e {

inline std::string DataUrl(const std::string& html) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "data:text/html,";
  for (unsigned char c : html) {
    if (std::isalnum(c) || std::strchr("-_.~ =:;'()/", c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

}  // namespace lv::e2e
