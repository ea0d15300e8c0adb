#include "platform/text/text_cut.h"

namespace lv {

size_t Utf8PrefixLength(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  size_t end = maxBytes;
  // Back over continuation bytes to the start of the character the bound falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string CutText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::string cut(text.substr(0, Utf8PrefixLength(text, maxBytes)));
  cut += kCutMark;
  return cut;
}

}  // namespace lv
