// The host's header text: splitting must end, quoting must round-trip, and unquoted entries never
// hold a separator. Also the escaping of the error page built from engine text.
#include <string>
#include <vector>

#include "commands/navigation_policy.h"
#include "platform/text/markup.h"
#include "fuzz_input.h"

namespace {

using lv::fuzz::Fail;

// Arbitrary text is split into header entries, which Quote joins again so that a second split must
// return the same list. The same text is then applied to a request and placed in an error page,
// where its escaped form is looked for.
bool IsBlank(char c) { return c >= 0x01 && c <= 0x20; }

std::string Quote(const std::vector<std::string>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ';';
    text += '"';
    for (const char c : entries[i]) {
      // A quote inside an entry is doubled, so a"b is written as "a""b" and does not end the entry
      // early.
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lv::fuzz::TInput input(data, size);
  const int errorCode = input.Take<int32_t>();
  const std::string_view text = input.Rest();

  const std::vector<std::string> entries = lv::SplitHeaderText(text);
  // Only text without quotes is checked, since a quoted entry may rightly contain blanks and
  // semicolons.
  if (text.find('"') == std::string_view::npos) {
    for (const std::string& entry : entries)
      for (const char c : entry)
        if (IsBlank(c) || c == ';') Fail("an unquoted entry holds a separator");
  }
  if (lv::SplitHeaderText(Quote(entries)) != entries) Fail("quoted entries do not split back");

  lv::TCefRequestHeaders request;
  lv::ChromiumBeforeResourceLoad(text, request);
  // An entry may yield no header, but never more than one on average.
  if (request.Headers().size() > entries.size()) Fail("more headers than entries");

  const std::string escaped = lv::EscapeMarkup(text, lv::TEscapeRules::Html);
  if (escaped.find_first_of("<>\"") != std::string::npos) Fail("the escape left markup");
  const std::string page = lv::LoadErrorPage(errorCode, text, text);
  if (errorCode != -3 && page.find(escaped) == std::string::npos) Fail("error page lacks the escaped text");
  return 0;
}
