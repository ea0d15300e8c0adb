/*
 * Checks the decisions taken around a navigation: what a header text does to a request, which page
 * a load error yields, and which popups are cancelled. The header tables go through two paths,
 * ChromiumBeforeResourceLoad changing a request and ExtraRequestHeaders listing the outcome, and
 * the inputs both tables share must give the same result. The cases keep no state between them:
 * each compares the complete value returned for its own input.
 */
#include <gtest/gtest.h>

#include "commands/navigation_policy.h"

namespace lv {
namespace {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// Starts from a request without headers, so what comes back is exactly what the text put there, in
// order.
THeaders Apply(std::string_view text) {
  TCefRequestHeaders request;
  ChromiumBeforeResourceLoad(text, request);
  return request.Headers();
}

// Entries end at a semicolon or at whitespace, and the first equals sign splits name from value,
// so "X-A=a=b" gives "a=b". A quotation mark that opens an entry keeps separators inside it.
// Position matters for an empty entry: at the start it ends the reading with no headers, later it
// becomes a header with an empty name.
TEST(HeaderText, Table) {
  const struct {
    const char* text;
    THeaders expected;
  } cases[] = {
      {"X-A=1;X-B=2", {{"X-A", "1"}, {"X-B", "2"}}},
      {"X-A=1 X-B=2", {{"X-A", "1"}, {"X-B", "2"}}},
      {"X-A=1 ; X-B=2", {{"X-A", "1"}, {"X-B", "2"}}},
      {"X-A=1\t\r\nX-B=2", {{"X-A", "1"}, {"X-B", "2"}}},
      {"X-A=1;X-A=2", {{"X-A", "2"}}},
      {"X-A=a=b", {{"X-A", "a=b"}}},
      {"Token=abc def", {{"Token", "abc"}, {"def", ""}}},
      {"\"Token=abc def\"", {{"Token", "abc def"}}},
      {"\"X-A=\"\"hi\"\"\"", {{"X-A", "\"hi\""}}},
      {"\"X-A=unterminated; still", {{"X-A", "unterminated; still"}}},
      {"X-\"A=1", {{"X-\"A", "1"}}},  // a quotation mark inside an entry is ordinary
      {"X-A=1;", {{"X-A", "1"}, {"", ""}}},
      {"X-A=1;;X-B=2", {{"X-A", "1"}, {"", ""}, {"X-B", "2"}}},
      {";X-A=1", {}},
      {"  ;X-A=1", {}},
      {"\"\";X-A=1", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c.text), c.expected) << '[' << c.text << ']';
}

TEST(HeaderText, AnEntryReplacesWhatTheRequestHad) {
  TCefRequestHeaders request;
  request.SetHeaderByName("Accept", "*/*", true);
  ChromiumBeforeResourceLoad("Accept=text/html", request);
  EXPECT_EQ(request.Headers(), (THeaders{{"Accept", "text/html"}}));
}

TEST(HeaderText, TheEngineIsToldTheHeadersAnEmptyRequestWouldGet) {
  const struct {
    const char* text;
    TCefHeaderList expected;
  } cases[] = {
      {"X-A=1 X-B=2", {{"X-A", "1"}, {"X-B", "2"}}},
      // The same header in another case is replaced in place, keeping its first spelling.
      {"X-A=1;x-a=2;X-B=3", {{"X-A", "2"}, {"X-B", "3"}}},
      {"X-A=1;", {{"X-A", "1"}, {"", ""}}},
      {";X-A=1", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtraRequestHeaders(c.text), c.expected) << '[' << c.text << ']';
}

TEST(ErrorPage, BytesAndEscaping) {
  EXPECT_EQ(LoadErrorPage(-102, "net::ERR_CONNECTION_REFUSED", "http://a/?x=1&y=<2>\""),
            "<html><body bgcolor=\"white\"><h2>Failed to load URL http://a/?x=1&amp;y=&lt;2&gt;&quot;\r\n\r\n"
            "Error: net::ERR_CONNECTION_REFUSED (-102).</h2></body></html>");
  EXPECT_EQ(LoadErrorPage(7, "a&b", "u"),
            "<html><body bgcolor=\"white\"><h2>Failed to load URL u\r\n\r\nError: a&amp;b (7).</h2></body></html>");
  // An aborted load yields an empty string, not a page with empty fields.
  EXPECT_EQ(LoadErrorPage(-3, "net::ERR_ABORTED", "http://a/"), "");
  EXPECT_EQ(std::string("<html><body bgcolor=\"white\"><h2>Failed to load URL ").size(), 51u);
  EXPECT_EQ(std::string(").</h2></body></html>").size(), 21u);
}

TEST(Popups, DispositionTable) {
  // The expected answer is a range test, so it relies on the numeric order of the enum; both ends
  // of the loop lie outside that range and must not be cancelled.
  for (int d = WOD_UNKNOWN; d <= WOD_IGNORE_ACTION; ++d) {
    const bool cancel = d >= WOD_NEW_FOREGROUND_TAB && d <= WOD_NEW_WINDOW;
    EXPECT_EQ(ChromiumBeforePopup(static_cast<TCefWindowOpenDisposition>(d)), cancel) << d;
  }
}

}  // namespace
}  // namespace lv
