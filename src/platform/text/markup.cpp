/*
 * Escapes text byte by byte for markup and compares or lowers names by ASCII letters, leaving
 * bytes from 0x80 up unchanged so that UTF-8 sequences stay whole.
 */
#include "platform/text/markup.h"

#include <algorithm>
#include <stdexcept>

namespace lv {

std::string EscapeMarkup(std::string_view text, TEscapeRules rules) {
  const bool exact = rules == TEscapeRules::XmlExact || rules == TEscapeRules::XmlExactAttribute;
  const bool attribute = rules == TEscapeRules::XmlExactAttribute;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // XML predefines &apos;, but HTML 4 does not, so Html writes the quote as it is.
      case '\'': out += rules == TEscapeRules::Html ? "'" : "&apos;"; break;
      case '\r': out += exact ? "&#13;" : "\r"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default:
        // Without the cast, a signed char holding a UTF-8 byte such as 0xC3 would be negative and
        // throw. CR, LF and tab have their own cases above.
        if (exact && static_cast<unsigned char>(c) < 0x20)
          throw std::invalid_argument("control character " + std::to_string(static_cast<int>(c)) +
                                      " cannot be written in XML");
        out += c;
    }
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Passing both end iterators makes names of different lengths unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace lv
