/*
 * Checks the XML text a host sends as commands, in two layers: builder functions that turn values
 * into one document, and ParseCommand, which turns a typed line into a list of such documents or a
 * quit or help flag. The builders are first pinned to literal strings and then serve as the
 * expected values for the command line cases. Round trips through TXmlDocument::Parse cover the
 * escaping. Everything is compared in memory, with no connection opened.
 */
#include <gtest/gtest.h>

#include "host/cli_commands.h"
#include "host/commands.h"
#include "platform/text/markup.h"
#include "platform/xml/xml.h"

namespace lv::host {
namespace {

// The element and attribute names are the contract with lanternview, case included.
TEST(HostCommands, DocumentsCarryTheNamesLanternviewReads) {
  // Whole strings are compared, so element order, attribute order and the absence of white space
  // are fixed too. The shorter calls pin the defaults: modifiers 0, sysChar FALSE, and no HEADERS
  // element at all when no header text is given.
  const std::pair<std::string, std::string> cases[] = {
      {MouseClickCommand(10, -20), "<MouseClick><MouseX>10</MouseX><MouseY>-20</MouseY></MouseClick>"},
      {WindowSizeCommand(400, 300), "<WindowSize><WndSzX>400</WndSzX><WndSzY>300</WndSzY></WindowSize>"},
      {LoadWebUrlCommand("about:blank"), "<LoadWEBURL><WEBURL>about:blank</WEBURL></LoadWEBURL>"},
      {LoadWebUrlCommand("http://x/", "A=1"),
       "<LoadWEBURL><WEBURL>http://x/</WEBURL><HEADERS>A=1</HEADERS></LoadWEBURL>"},
      {KeyPressCommand(TKeyType::KeyDown, 65, 2, true),
       "<KeyPress keyType=\"KT_KEYDOWN\" sysChar=\"TRUE\" key=\"65\" modifiers=\"2\"/>"},
      {KeyPressCommand(TKeyType::KeyUp, 13), "<KeyPress keyType=\"KT_KEYUP\" sysChar=\"FALSE\" key=\"13\" modifiers=\"0\"/>"},
      {KeyPressCommand(TKeyType::Char, 97), "<KeyPress keyType=\"KT_CHAR\" sysChar=\"FALSE\" key=\"97\" modifiers=\"0\"/>"},
      {JavaScriptCommand("console.log(1)"), "<JavaScript>console.log(1)</JavaScript>"},
      {DestroyCommand(), "<Destroy/>"},
      {MouseWheelCommand(1, 2, -3, 120),
       "<MouseWheel><MouseX>1</MouseX><MouseY>2</MouseY><MouseDeltaX>-3</MouseDeltaX><MouseDeltaY>120</MouseDeltaY>"
       "</MouseWheel>"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

// Whatever text goes in must come out of lanternview's parser unchanged.
TEST(HostCommands, TextSurvivesTheParserExactly) {
  // These texts are ones that XML reading tends to change: "&#13;" must come back as five
  // characters and not as a carriage return, and a raw "\r\n" would be normalised to "\n".
  const std::string texts[] = {
      "a&b&amp;",      "<p>x</p>",   "say \"hi\" it's", "]]>",          "line1\r\nline2\rend\n",
      "tab\there",     "ü € 日本",     "&#13;",           "   padded   ", "console.log(\"hello\")",
  };
  for (const std::string& text : texts) {
    const TXmlDocument load = TXmlDocument::Parse(LoadWebUrlCommand(text, text));
    EXPECT_EQ(load.Root().FirstChild("WEBURL")->OwnText(), text);
    EXPECT_EQ(load.Root().FirstChild("HEADERS")->OwnText(), text);
    EXPECT_EQ(TXmlDocument::Parse(JavaScriptCommand(text)).Root().OwnText(), text);
    // A parser turns a raw tab or line feed in an attribute value into a space, so both are
    // appended to each text here.
    const std::string withAttribute = "<a v=\"" + EscapeMarkup(text + "\t\n", TEscapeRules::XmlExactAttribute) + "\"/>";
    EXPECT_EQ(TXmlDocument::Parse(withAttribute).Root().Attribute("v"), text + "\t\n");
  }
}

TEST(HostCommands, RefusesControlCharactersXmlCannotCarry) {
  // Adding the character to a std::string keeps '\0' as a real second character; in a C string it
  // would end the text at "a".
  for (const char c : {'\0', '\x01', '\x08', '\x0B', '\x1F'})
    EXPECT_THROW(JavaScriptCommand(std::string("a") + c), std::invalid_argument) << static_cast<int>(c);
}

TEST(HostCommands, CommandLinesBecomeDocuments) {
  // With three numbers wheel takes the last as the vertical delta and sets the horizontal one to
  // 0. "type" works by code point: the two UTF-8 bytes of "é" become the single key 0xE9.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"load http://h/p?a=1&b=2", {LoadWebUrlCommand("http://h/p?a=1&b=2")}},
      {"load  http://h/  X-A=1; X-B=2 ", {LoadWebUrlCommand("http://h/", "X-A=1; X-B=2")}},
      {"js console.log(\"a b\")", {JavaScriptCommand("console.log(\"a b\")")}},
      {"size 400 300", {WindowSizeCommand(400, 300)}},
      {"size 400x300", {WindowSizeCommand(400, 300)}},
      {"click 5 -6", {MouseClickCommand(5, -6)}},
      {"wheel 1 2 -120", {MouseWheelCommand(1, 2, 0, -120)}},
      {"wheel 1 2 3 4", {MouseWheelCommand(1, 2, 3, 4)}},
      {"key 13", {KeyPressCommand(TKeyType::KeyDown, 13), KeyPressCommand(TKeyType::KeyUp, 13)}},
      {"keyup 65 4", {KeyPressCommand(TKeyType::KeyUp, 65, 4)}},
      {"type hé", {KeyPressCommand(TKeyType::Char, 'h'), KeyPressCommand(TKeyType::Char, 0xE9)}},
      {"raw <Foo/>", {"<Foo/>"}},
      {"destroy", {DestroyCommand()}},
      {"", {}},
      {"# comment", {}},
  };
  for (const auto& [line, documents] : cases) EXPECT_EQ(ParseCommand(line).Documents, documents) << line;
  EXPECT_TRUE(ParseCommand("quit").Quit);
  EXPECT_TRUE(ParseCommand("help").Help);
}

TEST(HostCommands, MalformedCommandLinesAreRefused) {
  // A number must be consumed whole: stopping at the first odd character would read "2.5" as 2 and
  // "0x41" as 0.
  for (const char* line : {"load", "size 400", "size 400 300 2", "size axb", "click 1", "click 1 2.5", "wheel 1 2",
                           "key", "key 0x41", "raw", "launch", "click +-1 2"})
    EXPECT_THROW(ParseCommand(line), std::invalid_argument) << line;
}

}  // namespace
}  // namespace lv::host
