// The shared escaping and case rules. Each caller's bytes are fixed by what reads them: the error
// page keeps an apostrophe as it is, documents to lanternview's parser must give back the exact text.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/text/markup.h"

namespace lv {
namespace {

TEST(EscapeMarkup, EachRuleSetWritesItsOwnBytes) {
  const std::string text = "a&b<c>d\"e'f\rg\nh\ti";
  const struct {
    TEscapeRules Rules;
    const char* Expected;
  } cases[] = {
      {TEscapeRules::Html, "a&amp;b&lt;c&gt;d&quot;e'f\rg\nh\ti"},
      {TEscapeRules::Xml, "a&amp;b&lt;c&gt;d&quot;e&apos;f\rg\nh\ti"},
      {TEscapeRules::XmlExact, "a&amp;b&lt;c&gt;d&quot;e&apos;f&#13;g\nh\ti"},
      {TEscapeRules::XmlExactAttribute, "a&amp;b&lt;c&gt;d&quot;e&apos;f&#13;g&#10;h&#9;i"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeMarkup(text, c.Rules), c.Expected) << static_cast<int>(c.Rules);
  // Entities already in the text are text: escaped again, never passed through.
  EXPECT_EQ(EscapeMarkup("&amp; \xC3\xBC", TEscapeRules::Xml), "&amp;amp; \xC3\xBC");
}

TEST(EscapeMarkup, OnlyExactXmlRefusesWhatXmlCannotCarry) {
  for (const char c : {'\0', '\x01', '\x0B', '\x1F'}) {
    const std::string text = std::string("a") + c;
    EXPECT_THROW(EscapeMarkup(text, TEscapeRules::XmlExact), std::invalid_argument) << static_cast<int>(c);
    EXPECT_THROW(EscapeMarkup(text, TEscapeRules::XmlExactAttribute), std::invalid_argument);
    EXPECT_EQ(EscapeMarkup(text, TEscapeRules::Html), text);
    EXPECT_EQ(EscapeMarkup(text, TEscapeRules::Xml), text);
  }
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  const struct {
    std::string_view A, B;
    bool Equal;
  } cases[] = {
      {"Content-Type", "content-TYPE", true}, {"", "", true},          {"a", "ab", false},
      {"@[`{", "@[`{", true},                 {"@", "`", false},       {"[", "{", false},
      {"\xC4", "\xE4", false},  // Latin-1 letters stay apart whatever the locale says
  };
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.A, c.B), c.Equal) << c.A << " | " << c.B;
  EXPECT_EQ(AsciiLower("X-Forwarded-FOR \xC4"), "x-forwarded-for \xC4");
}

}  // namespace
}  // namespace lv
