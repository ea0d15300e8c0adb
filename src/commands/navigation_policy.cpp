/*
 * Turns the host's header text into request headers, builds the page for a failed load and decides
 * which window openings to cancel. ExtraRequestHeaders runs ChromiumBeforeResourceLoad on an empty
 * request, which splits the text with SplitHeaderText and sets the entries in text order, so the
 * later of two entries with one name wins. The free functions keep nothing between calls.
 */
#include "commands/navigation_policy.h"

#include <algorithm>

#include "platform/text/markup.h"
#include "platform/text/text_cut.h"

namespace lv {
namespace {

// NUL and bytes from 0x80 up are not blanks, whether char is signed or not, so UTF-8 text stays
// whole.
bool IsBlank(char c) { return c >= 0x01 && c <= 0x20; }

}  // namespace

std::vector<std::string> SplitHeaderText(std::string_view text) {
  std::vector<std::string> entries;
  size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  while (i < text.size()) {
    std::string entry;
    // Quotes count only at an entry's start: "a b"c gives a b and c, while a"b c" splits at its
    // blank. An unclosed quote runs to the end of the text.
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        entry += text[i++];
      }
    } else {
      const size_t start = i;
      while (i < text.size() && !IsBlank(text[i]) && text[i] != ';') ++i;
      entry.assign(text.substr(start, i - start));
    }
    entries.push_back(std::move(entry));
    skipBlanks();
    // One semicolon is taken per entry, so a;;b gives a, an empty entry and b. The extra empty
    // entry needs the semicolon to be the very last character: with a blank after it, none is
    // added.
    if (i < text.size() && text[i] == ';') {
      ++i;
      if (i == text.size()) entries.emplace_back();
      skipBlanks();
    }
  }
  return entries;
}

void TCefRequestHeaders::SetHeaderByName(const std::string& name, const std::string& value, bool overwrite) {
  const auto existing =
      std::find_if(FHeaders.begin(), FHeaders.end(), [&](const auto& header) { return EqualsIgnoringAsciiCase(header.first, name); });
  if (existing == FHeaders.end())
    FHeaders.emplace_back(name, value);
  else if (overwrite)
    existing->second = value;
}

void ChromiumBeforeResourceLoad(std::string_view headerText, TCefRequestHeaders& request) {
  const std::vector<std::string> entries = SplitHeaderText(headerText);
  if (entries.empty() || entries.front().empty()) return;
  for (const std::string& entry : entries) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos)
      request.SetHeaderByName(entry, "", true);
    else
      request.SetHeaderByName(entry.substr(0, equals), entry.substr(equals + 1), true);
  }
}

TCefHeaderList ExtraRequestHeaders(std::string_view headerText) {
  TCefRequestHeaders request;
  ChromiumBeforeResourceLoad(headerText, request);
  return request.Headers();
}

std::string LoadErrorPage(int errorCode, std::string_view errorText, std::string_view failedUrl) {
  if (errorCode == -3) return {};
  // The page travels as a data: URL, which has the engine's URL limit too: a URL too long to load
  // is shown cut, so that its error page still loads.
  const std::string shownUrl = CutText(failedUrl, kMaxErrorPageUrlBytes);
  // Escaping follows the cut, so the cut cannot split an entity, though the escaped URL may exceed
  // the limit.
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + EscapeMarkup(shownUrl, TEscapeRules::Html) + "\r\n\r\nError: " +
         EscapeMarkup(errorText, TEscapeRules::Html) + " (" + std::to_string(errorCode) + ").</h2></body></html>";
}

bool ChromiumBeforePopup(TCefWindowOpenDisposition targetDisposition) {
  switch (targetDisposition) {
    case WOD_NEW_FOREGROUND_TAB:
    case WOD_NEW_BACKGROUND_TAB:
    case WOD_NEW_POPUP:
    case WOD_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

}  // namespace lv
