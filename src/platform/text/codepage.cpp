#include "platform/text/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <stdexcept>

namespace lv {
namespace {

class TIconv {
 public:
  TIconv(const std::string& from, const std::string& to) : FHandle(iconv_open(to.c_str(), from.c_str())) {
    if (FHandle == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error("no conversion from " + from + " to " + to);
  }
  ~TIconv() { iconv_close(FHandle); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  iconv_t Handle() const { return FHandle; }

 private:
  iconv_t FHandle;
};

// How many bytes of `text` make up the one character a conversion stopped at: the lead byte and
// the continuation bytes that belong to it, so a stray byte costs one replacement, not more.
size_t Utf8CharacterLength(const char* text, size_t available) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t expected = 1;
  if (lead >= 0xC2 && lead <= 0xDF) expected = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) expected = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) expected = 4;
  size_t length = 1;
  while (length < expected && length < available && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

}  // namespace

std::string HostCodePage() {
  const char* name = nl_langinfo(CODESET);
  return name && *name ? name : "ANSI_X3.4-1968";
}

std::string ConvertText(std::string_view text, const std::string& from, const std::string& to,
                        std::string_view replacement) {
  TIconv cd(from, to);
  std::string out;
  out.reserve(text.size());
  char buffer[4096];
  auto* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  const bool fromUtf8 = from == "UTF-8";
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = iconv(cd.Handle(), &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or a truncated sequence at the end: replace one character and go on.
    const size_t skip = fromUtf8 ? Utf8CharacterLength(in, inLeft) : 1;
    in += skip;
    inLeft -= skip;
    out.append(replacement);
    iconv(cd.Handle(), nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state of stateful charsets.
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  iconv(cd.Handle(), nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<size_t>(outPtr - buffer));
  return out;
}

std::string ToHostCodePage(std::string_view utf8) {
  const std::string charset = HostCodePage();
  if (charset == "UTF-8") return ConvertText(utf8, "UTF-8", "UTF-8", "?");
  return ConvertText(utf8, "UTF-8", charset, "?");
}

std::string FromHostCodePage(std::string_view bytes) {
  return ConvertText(bytes, HostCodePage(), "UTF-8", "\xEF\xBF\xBD");
}

}  // namespace lv
