/*
 * Drives XML command documents through the dispatcher and compares what reaches a fake engine,
 * which logs its calls as text, and a recording target. Run does the shared work: it parses a
 * document, hands it to HandleXmlCommand and returns the target's effects followed by the engine's
 * calls as one list of strings. The tables feed it hand-written documents, documents from the host
 * kit's builders and many spellings of integers. The last two tests use the parser and the URL
 * document alone, with no engine.
 */
#include <gtest/gtest.h>

#include "unit/fake_engine_fixture.h"

#include "commands/xml_commands.h"
#include "host/commands.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {
namespace {

// Notes what a command asks of its target and offers a TChromium on the given backend, so browser
// work lands in the engine's log and not in Effects.
class TRecordingTarget : public ICommandTarget {
 public:
  explicit TRecordingTarget(IEngineBackend& backend) : FChromium(backend) {}
  TChromium& Browser() override { return FChromium; }
  void SetDrawSize(int32_t width, int32_t height) override {
    Effects.push_back("SetDrawSize " + std::to_string(width) + "x" + std::to_string(height));
  }
  // Headers outlives a Run, which clears Effects only; AFailingCommandHasNoEffect relies on this
  // to see the value an earlier document left.
  void SetHeaders(const std::string& headers) override {
    Headers = headers;
    Effects.push_back("SetHeaders " + headers);
  }
  void Quit() override { Effects.push_back("Quit"); }

  std::string Headers = "old";
  std::vector<std::string> Effects;

 private:
  TChromium FChromium;
};

class XmlCommandsTest : public TFakeEngineTest {
 protected:
  void SetUp() override {
    TFakeEngineTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(FTarget.Browser().CreateBrowser());
    FEngine->ClearCalls();
  }

  // Runs one document; returns the engine calls and target effects, or "error" when it failed.
  std::vector<std::string> Run(const std::string& xml, bool* terminate = nullptr) {
    // Both logs are emptied first because the cases of a table share one browser and one target.
    FEngine->ClearCalls();
    FTarget.Effects.clear();
    bool flag = false;
    try {
      // Parsing sits inside the try as well, so a malformed document and a refused command both
      // end in "error".
      HandleXmlCommand(FTarget, TXmlDocument::Parse(xml), flag);
    } catch (const std::exception&) {
      // Whatever happened before the throw is kept in front of "error". A result of exactly
      // {"error"} therefore also proves that the command did nothing before it failed.
      std::vector<std::string> result = FTarget.Effects;
      const auto calls = FEngine->Calls();
      result.insert(result.end(), calls.begin(), calls.end());
      result.push_back("error");
      return result;
    }
    // Written only on success; after a failed document the caller's variable keeps its old value.
    if (terminate) *terminate = flag;
    // Effects come before calls whatever their real order, since the two are logged separately.
    // The lists can't show how they interleave.
    std::vector<std::string> result = FTarget.Effects;
    const auto calls = FEngine->Calls();
    result.insert(result.end(), calls.begin(), calls.end());
    return result;
  }

  using V = std::vector<std::string>;
  // Initialised while the fixture is constructed, before SetUp runs, so FApp must be usable by
  // then.
  TRecordingTarget FTarget{FApp->Backend()};
};

// Command names match in any case, while an unknown or prefixed name is ignored without an error.
// A value may hold entities or CDATA, but a child element or a comment inside it is an error. The
// key '$41' is hexadecimal, 4 * 16 + 1 = 65. A raw key down is dropped only after its attributes
// are read, so key='x' still fails there.
TEST_F(XmlCommandsTest, CommandTable) {
  const struct {
    const char* xml;
    V expected;
  } cases[] = {
      {"<MouseClick><MouseX>10</MouseX><MouseY>20</MouseY></MouseClick>",
       {"MouseClick 10,20 mod 16 button 0 down count 1", "MouseClick 10,20 mod 0 button 0 up count 1"}},
      {"<mouseclick><MouseX>1</MouseX><MouseY>2</MouseY></mouseclick>",
       {"MouseClick 1,2 mod 16 button 0 down count 1", "MouseClick 1,2 mod 0 button 0 up count 1"}},
      {"<p:MouseClick xmlns:p='urn:x'><MouseX>1</MouseX><MouseY>2</MouseY></p:MouseClick>", {}},
      {"<Unknown><MouseX>1</MouseX></Unknown>", {}},
      {"<WindowSize><WndSzX>400</WndSzX><WndSzY>300</WndSzY></WindowSize>", {"SetDrawSize 400x300", "WasResized"}},
      {"<LoadWEBURL><WEBURL>http://a/?x=1&amp;y=2</WEBURL><HEADERS>A=1</HEADERS></LoadWEBURL>",
       {"SetHeaders A=1", "LoadURL http://a/?x=1&y=2"}},
      {"<LoadWEBURL><WEBURL>about:blank</WEBURL></LoadWEBURL>", {"SetHeaders ", "LoadURL about:blank"}},
      {"<LoadWEBURL><WEBURL><![CDATA[http://a/<b>]]></WEBURL></LoadWEBURL>", {"SetHeaders ", "LoadURL http://a/<b>"}},
      {"<LoadWEBURL><WEBURL></WEBURL><HEADERS>A=1</HEADERS></LoadWEBURL>", {"error"}},
      {"<LoadWEBURL><WEBURL>u<b/></WEBURL></LoadWEBURL>", {"error"}},
      {"<LoadWEBURL><WEBURL>u<!-- c --></WEBURL></LoadWEBURL>", {"error"}},
      {"<JavaScript>document.title='x'</JavaScript>", {"ExecuteJavaScript document.title='x' @about:blank:0"}},
      {"<JavaScript/>", {"ExecuteJavaScript  @about:blank:0"}},
      {"<JavaScript><b/></JavaScript>", {"error"}},
      {"<MouseWheel><MouseX>5</MouseX><MouseY>6</MouseY><MouseDeltaX>0</MouseDeltaX><MouseDeltaY>-120</MouseDeltaY>"
       "</MouseWheel>",
       {"MouseWheel 5,6 mod 0 delta 0,-120"}},
      {"<KeyPress keyType='KT_KEYDOWN' sysChar='FALSE' key='65' modifiers='2'/>",
       {"Key kind 1 code 65 char 0 mod 2 sys 0"}},
      {"<KeyPress keyType='kt_char' sysChar='true' key='$41' modifiers='0'/>", {"Key kind 3 code 65 char 0 mod 0 sys 1"}},
      {"<KeyPress keyType='KT_KEYUP' sysChar='yes' key='13' modifiers='0'/>", {"Key kind 2 code 13 char 0 mod 0 sys -1"}},
      {"<KeyPress keyType='KT_RAWKEYDOWN' sysChar='FALSE' key='13' modifiers='0'/>", {}},  // dropped
      {"<KeyPress keyType='KT_RAWKEYDOWN' sysChar='FALSE' key='x' modifiers='0'/>", {"error"}},
      {"<KeyPress keyType='KT_CHAR' key='13' modifiers='0'/>", {"error"}},
      {"<Destroy/>", {"Quit"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.xml), c.expected) << c.xml;
}

// Every document the host kit builds reaches the engine with the values it was built from: the
// kit and the dispatcher share one vocabulary, and the kit's escaping survives the parser.
TEST_F(XmlCommandsTest, HostKitCommandsRoundTrip) {
  using host::TKeyType;
  // Gathers what escaping can lose: markup characters, both quotes, a tab, a two-byte character
  // and "]]>". The \r matters most, because an XML parser turns a literal \r\n into \n, so it
  // survives only as a character reference.
  const std::string text = "a&b <c> \"d\" it's\r\ne\tf \xC3\xBC ]]>";
  // The extreme coordinates show that the full int range passes. Modifiers of -1 are logged as
  // unsigned, 2^32 - 1 = 4294967295, and key 0xE9 as 233.
  const struct {
    std::string document;
    V expected;
  } cases[] = {
      {host::MouseClickCommand(10, -20),
       {"MouseClick 10,-20 mod 16 button 0 down count 1", "MouseClick 10,-20 mod 0 button 0 up count 1"}},
      {host::MouseClickCommand(INT32_MIN, INT32_MAX),
       {"MouseClick -2147483648,2147483647 mod 16 button 0 down count 1",
        "MouseClick -2147483648,2147483647 mod 0 button 0 up count 1"}},
      {host::WindowSizeCommand(1280, 720), {"SetDrawSize 1280x720", "WasResized"}},
      {host::LoadWebUrlCommand("http://h/p?a=1&b=<2>", "X-A=1; X-B=\"2\""),
       {"SetHeaders X-A=1; X-B=\"2\"", "LoadURL http://h/p?a=1&b=<2>"}},
      {host::LoadWebUrlCommand(text), {"SetHeaders ", "LoadURL " + text}},
      {host::KeyPressCommand(TKeyType::KeyDown, 65, 2, true), {"Key kind 1 code 65 char 0 mod 2 sys 1"}},
      {host::KeyPressCommand(TKeyType::KeyUp, 13), {"Key kind 2 code 13 char 0 mod 0 sys 0"}},
      {host::KeyPressCommand(TKeyType::Char, 0xE9, -1), {"Key kind 3 code 233 char 0 mod 4294967295 sys 0"}},
      {host::JavaScriptCommand(text), {"ExecuteJavaScript " + text + " @about:blank:0"}},
      {host::JavaScriptCommand(""), {"ExecuteJavaScript  @about:blank:0"}},
      {host::MouseWheelCommand(1, 2, -3, 120), {"MouseWheel 1,2 mod 0 delta -3,120"}},
      {host::DestroyCommand(), {"Quit"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.document), c.expected) << c.document;
}

// Blanks are accepted before a number but not after it. The prefixes $, 0x and x mean hexadecimal,
// so "$10" is 16 and "x1F" is 1 * 16 + 15 = 31. Empty text, words and numbers too large for an int
// are errors.
TEST_F(XmlCommandsTest, IntegerValueTable) {
  const struct {
    const char* mouseX;
    std::optional<int> x;
  } cases[] = {
      {" 5", 5}, {"5 ", std::nullopt}, {"$10", 16}, {"0x10", 16}, {"x1F", 31}, {"-3", -3}, {"+3", 3},
      {"", std::nullopt}, {"five", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string xml = std::string("<MouseClick><MouseX>") + c.mouseX + "</MouseX><MouseY>0</MouseY></MouseClick>";
    const V result = Run(xml);
    // A good value is checked on the button-down call alone. A bad one must leave nothing but
    // "error", so no half click was sent.
    if (c.x)
      EXPECT_EQ(result.at(0), "MouseClick " + std::to_string(*c.x) + ",0 mod 16 button 0 down count 1") << c.mouseX;
    else
      EXPECT_EQ(result, V{"error"}) << c.mouseX;
  }
}

// Unlike the command's own name, value names are case-sensitive, so <mousex> counts as missing.
// Order doesn't matter, other elements and text are skipped, and of two MouseX values the first,
// 7, is used.
TEST_F(XmlCommandsTest, ValueElementsAreMatchedExactlyAndFirstWins) {
  EXPECT_EQ(Run("<MouseClick><mousex>1</mousex><MouseY>2</MouseY></MouseClick>"), V{"error"});
  EXPECT_EQ(Run("<MouseClick><MouseY>2</MouseY><junk/>text<MouseX>7</MouseX><MouseX>8</MouseX></MouseClick>").at(0),
            "MouseClick 7,2 mod 16 button 0 down count 1");
}

TEST_F(XmlCommandsTest, AFailingCommandHasNoEffect) {
  EXPECT_EQ(Run("<LoadWEBURL><WEBURL>about:blank</WEBURL><HEADERS>A=1</HEADERS></LoadWEBURL>").size(), 2u);
  // The missing WEBURL must be noticed before the headers are stored; otherwise Headers would now
  // be B=2.
  EXPECT_EQ(Run("<LoadWEBURL><HEADERS>B=2</HEADERS></LoadWEBURL>"), V{"error"});
  EXPECT_EQ(FTarget.Headers, "A=1");
  // The width is valid and the height is not, so both must be read before SetDrawSize is called.
  EXPECT_EQ(Run("<WindowSize><WndSzX>400</WndSzX><WndSzY>x</WndSzY></WindowSize>"), V{"error"});
}

TEST_F(XmlCommandsTest, DestroySetsTerminate) {
  bool terminate = false;
  Run("<destroy/>", &terminate);
  EXPECT_TRUE(terminate);
  // Run passes a fresh flag for each document, so false here means that a script command doesn't
  // ask to terminate.
  Run("<JavaScript>1</JavaScript>", &terminate);
  EXPECT_FALSE(terminate);
}

// Besides broken syntax, such as two roots or a mismatched tag, each document type declaration
// here must make Parse throw, whether it names an outside file or only nests entities (&l1; stands
// for ten copies of "ha"). The failure comes before a command could see any text.
TEST(XmlParsing, MalformedAndUnsafeDocumentsFail) {
  const char* bad[] = {
      "",
      "<a>",
      "<a></b>",
      "text only",
      "<a/><b/>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY l0 'ha'><!ENTITY l1 '&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;'>]><a>&l1;</a>",
      "<!DOCTYPE a SYSTEM 'http://127.0.0.1:1/x.dtd'><a/>",
      "<a>&undefined;</a>",
  };
  for (const char* xml : bad) EXPECT_THROW(TXmlDocument::Parse(xml), TXmlError) << xml;
  // Read as ISO-8859-1, the bytes C3 A9 would be two characters and come back as four bytes of
  // UTF-8.
  EXPECT_EQ(TXmlDocument::Parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>").Root().OwnText(),
            "\xC3\xA9");  // already decoded: the declared encoding is not applied again
}

// LoadUrlDocument has to use the same element names that the dispatcher reads, and its escaping
// has to be undone exactly by the parser.
TEST(UrlBox, DocumentRoundTripsTheText) {
  for (const std::string url : {"http://a/?x=1&y=<2>", "it's \"quoted\"", "file:///tmp/a b.html"}) {
    const TXmlDocument doc = TXmlDocument::Parse(LoadUrlDocument(url));
    EXPECT_EQ(doc.Root().NodeName(), "LoadWEBURL");
    EXPECT_EQ(ReadRequiredText(doc.Root(), "WEBURL"), url);
  }
  // An empty URL is refused with a TCommandError, in line with the empty WEBURL case of
  // CommandTable.
  EXPECT_THROW(ReadRequiredText(TXmlDocument::Parse(LoadUrlDocument("")).Root(), "WEBURL"), TCommandError);
}

}  // namespace
}  // namespace lv
