#pragma once
// Text written into XML and HTML, and the ASCII case rules of protocol names. Each caller names
// its rules, since the bytes each writes are fixed by what reads them.
#include <string>
#include <string_view>

namespace lv {

enum class TEscapeRules {
  // & < > " as entities; the error page's text.
  Html,
  // & < > " ' as entities; text and attribute values in a document we write.
  Xml,
  // Xml, and a CR as a reference, so that a parser hands back exactly the same text (it folds a
  // bare CR into LF). A control character XML 1.0 cannot carry throws std::invalid_argument.
  XmlExact,
  // XmlExact inside an attribute value, where a parser also folds LF and tab into a space: they
  // become references too.
  XmlExactAttribute,
};

std::string EscapeMarkup(std::string_view text, TEscapeRules rules);

// Names such as HTTP header names compare by ASCII letters alone, whatever the process locale.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace lv
