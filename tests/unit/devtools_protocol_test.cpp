// The engine's records turned into DevTools protocol JSON, and the protocol's answers turned back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cef/devtools/protocol_mapping.h"

namespace lv {
namespace {

// Both masks come from the same flags word, and each case checks both functions, so a modifier bit
// that leaked into the buttons or the reverse would fail. Alt is 1, Control 2, Command 4 and Shift
// 8, which add up to 15 when all are held. Left is 1, right 2 and middle 4, so left with middle
// gives 5 while the Shift beside them gives 8 in the other mask.
TEST(ProtocolMapping, ModifierAndButtonFlags) {
  struct TCase {
    uint32_t Flags;
    int Modifiers;
    int Buttons;
  };
  const TCase cases[] = {
      {EVENTFLAG_NONE, 0, 0},
      {EVENTFLAG_ALT_DOWN, 1, 0},
      {EVENTFLAG_CONTROL_DOWN, 2, 0},
      {EVENTFLAG_COMMAND_DOWN, 4, 0},
      {EVENTFLAG_SHIFT_DOWN, 8, 0},
      {EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN | EVENTFLAG_COMMAND_DOWN, 15, 0},
      // Lock states and key-pad bits are not modifiers.
      {EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_NUM_LOCK_ON | EVENTFLAG_IS_KEY_PAD, 0, 0},
      {EVENTFLAG_LEFT_MOUSE_BUTTON, 0, 1},
      {EVENTFLAG_RIGHT_MOUSE_BUTTON, 0, 2},
      {EVENTFLAG_MIDDLE_MOUSE_BUTTON, 0, 4},
      {EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_MIDDLE_MOUSE_BUTTON | EVENTFLAG_SHIFT_DOWN, 8, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProtocolModifiers(c.Flags), c.Modifiers) << c.Flags;
    EXPECT_EQ(ProtocolButtons(c.Flags), c.Buttons) << c.Flags;
  }
}

// The buttons mask describes the state after the click, whatever the event flags say about the
// clicked button. A press adds its own bit even when the flags lack it: right pressed while left
// is held gives 1 + 2 = 3. A release takes its bit away even when the flags still have it: right
// released with both flags set gives 3 - 2 = 1.
TEST(ProtocolMapping, ClicksNameTheirButtonAndHoldItOnlyWhilePressed) {
  struct TCase {
    TCefMouseButtonType Button;
    bool Up;
    uint32_t Flags;
    const char* Type;
    const char* Name;
    int Buttons;
  };
  const TCase cases[] = {
      {MBT_LEFT, false, 0, "mousePressed", "left", 1},
      {MBT_LEFT, true, EVENTFLAG_LEFT_MOUSE_BUTTON, "mouseReleased", "left", 0},
      {MBT_MIDDLE, false, 0, "mousePressed", "middle", 4},
      {MBT_RIGHT, false, EVENTFLAG_LEFT_MOUSE_BUTTON, "mousePressed", "right", 3},
      {MBT_RIGHT, true, EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_RIGHT_MOUSE_BUTTON, "mouseReleased", "right", 1},
  };
  for (const auto& c : cases) {
    // Shift is added to every case, so each one also shows that a keyboard modifier reaches
    // "modifiers" as 8 without disturbing the buttons mask. The last argument is the click count,
    // which has to come through unchanged.
    const auto params = MouseClickParams({12, 34, c.Flags | EVENTFLAG_SHIFT_DOWN}, c.Button, c.Up, 2);
    EXPECT_EQ(params["type"], c.Type);
    EXPECT_EQ(params["button"], c.Name);
    EXPECT_EQ(params["buttons"], c.Buttons) << c.Type << " " << c.Name;
    EXPECT_EQ(params["clickCount"], 2);
    EXPECT_EQ(params["modifiers"], 8);
    EXPECT_EQ(params["x"], 12);
    EXPECT_EQ(params["y"], 34);
  }
}

// A move has no button of its own, so the name is taken from the flags: "none" with nothing held,
// "left" with the left button down. The second argument marks a leave, for which the given point
// 5, 6 is replaced by a negative one.
TEST(ProtocolMapping, MovesDragWithTheHeldButtonAndALeaveGoesOffThePage) {
  auto move = MouseMoveParams({5, 6, 0}, false);
  EXPECT_EQ(move["type"], "mouseMoved");
  EXPECT_EQ(move["button"], "none");
  EXPECT_EQ(move["x"], 5);
  move = MouseMoveParams({5, 6, EVENTFLAG_LEFT_MOUSE_BUTTON}, false);
  EXPECT_EQ(move["button"], "left");
  EXPECT_EQ(move["buttons"], 1);
  const auto leave = MouseMoveParams({5, 6, 0}, true);
  // Just the sign is pinned, so the exact point outside the page can change without breaking this
  // test.
  EXPECT_LT(leave["x"].get<int>(), 0);
  EXPECT_LT(leave["y"].get<int>(), 0);
}

// Both axes are negated, each on its own: 30, -60 becomes -30, 60, and a zero stays zero. Control
// is held in every case because a wheel event has to carry its modifiers too.
TEST(ProtocolMapping, WheelDeltasChangeSign) {
  // Ours: positive deltaY scrolls up; the protocol's positive deltaY scrolls down.
  const struct {
    int DeltaX, DeltaY, WantX, WantY;
  } cases[] = {{0, -120, 0, 120}, {0, 120, 0, -120}, {-40, 0, 40, 0}, {30, -60, -30, 60}};
  for (const auto& c : cases) {
    const auto params = MouseWheelParams({100, 200, EVENTFLAG_CONTROL_DOWN}, c.DeltaX, c.DeltaY);
    EXPECT_EQ(params["type"], "mouseWheel");
    EXPECT_EQ(params["deltaX"], c.WantX);
    EXPECT_EQ(params["deltaY"], c.WantY);
    EXPECT_EQ(params["modifiers"], 2);
  }
}

// "key" is what the key produces and follows Shift, while "code" is the physical position and does
// not. Virtual key 0xBB gives "=" alone and "+" with Shift, yet its code is "Equal" both times;
// 0x6B also gives "+", but from "NumpadAdd". The Shift+A case has no character at all and still
// yields "A", so there the key has to come from the virtual key and the flags.
TEST(ProtocolMapping, KeyKindsAndWhatEachCarries) {
  struct TCase {
    TCefKeyEventType Kind;
    int VirtualKey;
    char16_t Character;
    uint32_t Flags;
    // UTF-8 text passed beside the event rather than inside it. The char cases are the ones that
    // set it.
    std::string Text;
    const char* Type;
    const char* Key;   // "" = absent
    const char* Code;  // "" = absent
  };
  const TCase cases[] = {
      {KEYEVENT_RAWKEYDOWN, 'A', u'a', 0, "", "rawKeyDown", "a", "KeyA"},
      {KEYEVENT_KEYDOWN, 'A', 0, EVENTFLAG_SHIFT_DOWN, "", "keyDown", "A", "KeyA"},
      {KEYEVENT_CHAR, 'A', u'a', 0, "a", "char", "a", "KeyA"},
      {KEYEVENT_KEYUP, 0x0D, u'\r', 0, "", "keyUp", "Enter", "Enter"},
      {KEYEVENT_RAWKEYDOWN, 0x25, 0, 0, "", "rawKeyDown", "ArrowLeft", "ArrowLeft"},
      {KEYEVENT_RAWKEYDOWN, 0x71, 0, 0, "", "rawKeyDown", "F2", "F2"},
      {KEYEVENT_RAWKEYDOWN, '7', u'7', 0, "", "rawKeyDown", "7", "Digit7"},
      {KEYEVENT_CHAR, 0, u'é', 0, "é", "char", "é", ""},
      // Punctuation by its US-layout position, as the virtual-key codes name it.
      {KEYEVENT_RAWKEYDOWN, 0xBB, 0, EVENTFLAG_CONTROL_DOWN, "", "rawKeyDown", "=", "Equal"},
      {KEYEVENT_KEYDOWN, 0xBB, 0, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN, "", "keyDown", "+", "Equal"},
      {KEYEVENT_RAWKEYDOWN, 0xBD, 0, EVENTFLAG_CONTROL_DOWN, "", "rawKeyDown", "-", "Minus"},
      {KEYEVENT_KEYUP, 0xDE, 0, EVENTFLAG_SHIFT_DOWN, "", "keyUp", "\"", "Quote"},
      {KEYEVENT_RAWKEYDOWN, 0x6B, 0, EVENTFLAG_IS_KEY_PAD, "", "rawKeyDown", "+", "NumpadAdd"},
  };
  for (const auto& c : cases) {
    TCefKeyEvent event;
    event.kind = c.Kind;
    event.windows_key_code = c.VirtualKey;
    // Nonzero, so that the check below for a missing native code has something to catch; with 0,
    // code that merely left out zero values would pass as well.
    event.native_key_code = 38;
    event.character = event.unmodified_character = c.Character;
    event.modifiers = c.Flags;
    const auto params = KeyEventParams(event, c.Text);
    // Names the case in each failure reported from here to the end of the loop body, since the
    // checks below do not print it themselves.
    SCOPED_TRACE(std::string(c.Type) + " " + std::to_string(c.VirtualKey));
    EXPECT_EQ(params["type"], c.Type);
    EXPECT_EQ(params["windowsVirtualKeyCode"], c.VirtualKey);
    // With a native key code the browser would run its own shortcuts on the key.
    EXPECT_FALSE(params.contains("nativeVirtualKeyCode"));
    // Only a char event carries text: a key down with text would insert it twice.
    EXPECT_EQ(params.contains("text"), c.Kind == KEYEVENT_CHAR);
    // Reading a missing member of a const json object with [] is undefined behaviour, so the text
    // is read just for the kind that must have it.
    if (c.Kind == KEYEVENT_CHAR) {
      EXPECT_EQ(params["text"], c.Text);
    }
    // value() returns the given default when the member is absent, which is how an empty string in
    // the table stands for a missing key or code.
    EXPECT_EQ(params.value("key", ""), c.Key);
    EXPECT_EQ(params.value("code", ""), c.Code);
  }
}

// One flags word feeds several members. Of keypad, repeat and Alt, just Alt counts as a modifier,
// giving 1, while the other two become isKeypad and autoRepeat. Location is 3 for the keypad and 2
// for a right-hand key.
TEST(ProtocolMapping, KeyFlagsBecomeRepeatKeypadSystemAndLocation) {
  TCefKeyEvent event;
  event.kind = KEYEVENT_RAWKEYDOWN;
  event.windows_key_code = 0x60;
  event.is_system_key = 1;
  event.modifiers = EVENTFLAG_IS_KEY_PAD | EVENTFLAG_IS_REPEAT | EVENTFLAG_ALT_DOWN;
  const auto params = KeyEventParams(event, "");
  EXPECT_EQ(params["isSystemKey"], true);
  EXPECT_EQ(params["autoRepeat"], true);
  EXPECT_EQ(params["isKeypad"], true);
  EXPECT_EQ(params["location"], 3);
  EXPECT_EQ(params["modifiers"], 1);
  EXPECT_EQ(params["code"], "Numpad0");
  // The flags are replaced, not added to, so the keypad bit set above is gone and cannot hold the
  // location at 3.
  event.modifiers = EVENTFLAG_IS_RIGHT;
  event.windows_key_code = 0x10;
  EXPECT_EQ(KeyEventParams(event, "")["location"], 2);
}

// The joiner keeps state between calls, so the order of the pushes matters. A leading surrogate
// returns nothing and is held until the next unit completes it: 0xD83D and 0xDE00 give 0x10000 +
// 0x3D * 0x400 + 0x200 = 0x1F600, written as four UTF-8 bytes. Units outside the surrogate range
// come back at once.
TEST(ProtocolMapping, Utf16UnitsJoinIntoUtf8Characters) {
  TUtf16Joiner joiner;
  EXPECT_EQ(joiner.Push(u'a'), "a");
  EXPECT_EQ(joiner.Push(u'é'), "\xC3\xA9");
  EXPECT_EQ(joiner.Push(u'€'), "\xE2\x82\xAC");
  // U+1F600 arrives as two char events.
  EXPECT_EQ(joiner.Push(0xD83D), std::nullopt);
  // Completing the pair must also clear the held half. The next check pushes the same unit again
  // and would otherwise get a second character instead of the replacement.
  EXPECT_EQ(joiner.Push(0xDE00), "\xF0\x9F\x98\x80");
  // A lone trailing surrogate becomes the replacement character.
  EXPECT_EQ(joiner.Push(0xDE00), "\xEF\xBF\xBD");
}

// Several levels share a severity: "log" and "info" are both info, "debug" and "verbose" both
// verbose. A level that is not recognised falls back to info, so its message is neither raised to
// an error nor lowered to verbose.
TEST(ProtocolMapping, ConsoleLevelsBecomeLogSeverities) {
  const struct {
    const char* Level;
    int Severity;
  } cases[] = {{"log", LOGSEVERITY_INFO},       {"info", LOGSEVERITY_INFO},     {"debug", LOGSEVERITY_VERBOSE},
               {"verbose", LOGSEVERITY_VERBOSE}, {"warning", LOGSEVERITY_WARNING}, {"error", LOGSEVERITY_ERROR},
               {"unknown", LOGSEVERITY_INFO}};
  for (const auto& c : cases) EXPECT_EQ(ConsoleLevelSeverity(c.Level), c.Severity) << c.Level;
}

// The line is "text", a space and the first line of the exception's description, so the stack
// after the first line break is dropped. An exception without a description, such as a thrown
// string, supplies its value instead. With no exception object the text stands alone, with no
// space after it.
TEST(ProtocolMapping, UncaughtExceptionsReadAsTheEnginesConsoleLine) {
  const struct {
    // The JSON literals need the delimiter j because "Uncaught (in promise)" is followed by a
    // quote, and that pair of characters would end a plain raw string.
    const char* Details;
    const char* Text;
  } cases[] = {
      {R"j({"text":"Uncaught","exception":{"description":"Error: boom\nline2\n    at <anonymous>:1:23"}})j",
       "Uncaught Error: boom"},
      {R"j({"text":"Uncaught","exception":{"type":"number","value":42,"description":"42"}})j", "Uncaught 42"},
      {R"j({"text":"Uncaught","exception":{"type":"string","value":"plain"}})j", "Uncaught plain"},
      {R"j({"text":"Uncaught (in promise)","exception":{"description":"Error: rej\n    at x"}})j",
       "Uncaught (in promise) Error: rej"},
      {R"j({"text":"Uncaught SyntaxError: Unexpected token"})j", "Uncaught SyntaxError: Unexpected token"},
  };
  for (const auto& c : cases) EXPECT_EQ(UncaughtExceptionText(nlohmann::json::parse(c.Details)), c.Text);
}

// Cookies with "session" false are left out, as "p" is here. A kept cookie loses expires, size and
// session and keeps its other members unchanged; the protocol takes a cookie set without an expiry
// as a session cookie, so it returns as the same kind.
TEST(ProtocolMapping, OnlySessionCookiesAreKeptAndInTheFormTheyGoBack) {
  const auto cookies = nlohmann::json::parse(R"([
    {"name":"s","value":"1","domain":"example.test","path":"/","expires":-1,"size":2,"httpOnly":true,
     "secure":false,"session":true,"sameSite":"Lax","priority":"Medium","sourceScheme":"NonSecure","sourcePort":80},
    {"name":"p","value":"2","domain":"example.test","path":"/","expires":1999999999,"size":2,"session":false}
  ])");
  const auto kept = SessionCookiesToKeep(cookies);
  // An assertion rather than an expectation, because the next check indexes the first element and
  // must not run on an empty result.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], nlohmann::json::parse(R"({"name":"s","value":"1","domain":"example.test","path":"/",
    "httpOnly":true,"secure":false,"sameSite":"Lax","priority":"Medium","sourceScheme":"NonSecure","sourcePort":80})"));
  // An answer that is not an array gives an empty result instead of an exception.
  EXPECT_TRUE(SessionCookiesToKeep(nlohmann::json::object()).empty());
}

// The code and the name are looked up separately, and they part ways for an unknown error: the
// code falls back to -2, while the name is still passed on with its "net::" prefix removed. So
// "net::ERR_SOMETHING_NEW" gives -2 with ERR_SOMETHING_NEW, and the real name stays available for
// display.
TEST(ProtocolMapping, NetErrorNamesBecomeTheEnginesNumbers) {
  struct TCase {
    const char* Text;
    int Code;
    const char* Name;
  };
  const TCase cases[] = {
      {"net::ERR_FAILED", -2, "ERR_FAILED"},
      {"net::ERR_ABORTED", -3, "ERR_ABORTED"},
      {"net::ERR_FILE_NOT_FOUND", -6, "ERR_FILE_NOT_FOUND"},
      {"net::ERR_TIMED_OUT", -7, "ERR_TIMED_OUT"},
      {"net::ERR_ACCESS_DENIED", -10, "ERR_ACCESS_DENIED"},
      {"net::ERR_BLOCKED_BY_CLIENT", -20, "ERR_BLOCKED_BY_CLIENT"},
      {"net::ERR_BLOCKED_BY_RESPONSE", -27, "ERR_BLOCKED_BY_RESPONSE"},
      {"net::ERR_CONNECTION_CLOSED", -100, "ERR_CONNECTION_CLOSED"},
      {"net::ERR_CONNECTION_RESET", -101, "ERR_CONNECTION_RESET"},
      {"net::ERR_CONNECTION_REFUSED", -102, "ERR_CONNECTION_REFUSED"},
      {"net::ERR_CONNECTION_FAILED", -104, "ERR_CONNECTION_FAILED"},
      {"net::ERR_NAME_NOT_RESOLVED", -105, "ERR_NAME_NOT_RESOLVED"},
      {"net::ERR_INTERNET_DISCONNECTED", -106, "ERR_INTERNET_DISCONNECTED"},
      {"net::ERR_SSL_PROTOCOL_ERROR", -107, "ERR_SSL_PROTOCOL_ERROR"},
      {"net::ERR_ADDRESS_UNREACHABLE", -109, "ERR_ADDRESS_UNREACHABLE"},
      {"net::ERR_CONNECTION_TIMED_OUT", -118, "ERR_CONNECTION_TIMED_OUT"},
      {"net::ERR_NAME_RESOLUTION_FAILED", -137, "ERR_NAME_RESOLUTION_FAILED"},
      {"net::ERR_CERT_COMMON_NAME_INVALID", -200, "ERR_CERT_COMMON_NAME_INVALID"},
      {"net::ERR_CERT_DATE_INVALID", -201, "ERR_CERT_DATE_INVALID"},
      {"net::ERR_CERT_AUTHORITY_INVALID", -202, "ERR_CERT_AUTHORITY_INVALID"},
      {"net::ERR_INVALID_URL", -300, "ERR_INVALID_URL"},
      {"net::ERR_UNKNOWN_URL_SCHEME", -302, "ERR_UNKNOWN_URL_SCHEME"},
      {"net::ERR_TOO_MANY_REDIRECTS", -310, "ERR_TOO_MANY_REDIRECTS"},
      {"net::ERR_UNSAFE_PORT", -312, "ERR_UNSAFE_PORT"},
      {"net::ERR_INVALID_RESPONSE", -320, "ERR_INVALID_RESPONSE"},
      {"net::ERR_EMPTY_RESPONSE", -324, "ERR_EMPTY_RESPONSE"},
      {"net::ERR_INSECURE_RESPONSE", -501, "ERR_INSECURE_RESPONSE"},
      {"net::ERR_DNS_TIMED_OUT", -803, "ERR_DNS_TIMED_OUT"},
      // Without the prefix, as the engine's event spells it.
      {"ERR_CONNECTION_REFUSED", -102, "ERR_CONNECTION_REFUSED"},
      // A name we do not know is a plain failure, never an abort that would show nothing.
      {"net::ERR_SOMETHING_NEW", -2, "ERR_SOMETHING_NEW"},
      {"", -2, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetErrorCode(c.Text), c.Code) << c.Text;
    EXPECT_EQ(NetErrorName(c.Text), c.Name) << c.Text;
  }
}

// Each header under test sits between two good ones, so a refusal has to remove that entry alone
// and leave those before and after it. Names are limited to the HTTP token characters, values may
// be empty or quoted but hold no CR, LF or NUL, and the forbidden names match in any case, as
// "content-length" shows.
TEST(ProtocolMapping, ExtraHeadersTheBrowserRefusesAreDroppedOneByOne) {
  struct TCase {
    // A std::string because some cases hold a NUL inside and are built with an explicit length. As
    // a C string, the six-byte name would end after "X-", which is a valid name, and the case
    // would test nothing.
    std::string Name;
    std::string Value;
    bool Kept;
  };
  const TCase cases[] = {
      {"X-Token", "abc def", true},
      {"x-!#$%&'*+-.^_`|~09", "v", true},
      {"Accept", "text/html", true},
      {"Cookie", "a=b", true},
      {"X-Empty", "", true},
      {"X-Quoted", "\"hi\"", true},
      {"", "empty name", false},
      {"Two Words", "v", false},
      {"X(paren)", "v", false},
      {"X:colon", "v", false},
      {"X-\xC3\xA9", "non-ASCII name", false},
      {std::string("X-\0NUL", 6), "NUL in the name", false},
      {"X-CR", "a\rb", false},
      {"X-LF", "a\nb", false},
      {"X-NUL", std::string("a\0b", 3), false},
      // Taken by the browser, then every request (or every sub-resource) fails with them.
      {"Host", "evil.test", false},
      {"content-length", "5", false},
      {"Connection", "close", false},
      {"Keep-Alive", "1", false},
      {"Transfer-Encoding", "chunked", false},
      {"TE", "trailers", false},
      {"Trailer", "x", false},
      {"Upgrade", "x", false},
      {"Cookie2", "x", false},
      {"Proxy-Authorization", "x", false},
      {"Origin", "http://a", false},
      {"Sec-Custom", "x", false},
  };
  for (const auto& c : cases) {
    const nlohmann::json object = ExtraHeadersObject({{"X-Before", "1"}, {c.Name, c.Value}, {"X-After", "2"}});
    nlohmann::json expected = {{"X-Before", "1"}, {"X-After", "2"}};
    // Json objects compare by their members, not by the order of insertion, so adding the kept
    // header last is fine.
    if (c.Kept) expected[c.Name] = c.Value;
    EXPECT_EQ(object, expected) << "[" << c.Name << "]";
  }
}

// Names are compared without regard to case, and the survivor keeps its own spelling: "X-A"
// followed by "x-a" leaves just "x-a" with 2. Refused entries are dropped before this rule
// applies, so a later "X-A" with a line break in its value does not displace the earlier good one.
TEST(ProtocolMapping, OfOneHeaderInAnyCaseTheLastEntryWins) {
  // The brackets around the expected json are needed: braces do not protect commas from the
  // preprocessor, which would split the value into extra macro arguments.
  EXPECT_EQ(ExtraHeadersObject({{"X-A", "1"}, {"x-a", "2"}, {"X-B", "3"}}), (nlohmann::json{{"x-a", "2"}, {"X-B", "3"}}));
  EXPECT_EQ(ExtraHeadersObject({{"X-A", "1"}, {"X-A", "bad\r\n"}}), (nlohmann::json{{"X-A", "1"}}));
  // No headers must give an empty object, not the null that a default-constructed json value would
  // be.
  EXPECT_EQ(ExtraHeadersObject({}), nlohmann::json::object());
}

// A middle click acts like a left click with Control: both open a background tab, and adding Shift
// to either brings the tab to the front. Shift alone means a new window and Alt a download.
// Held-button and lock bits in the flags must not change the outcome, as the last case shows.
TEST(ProtocolMapping, ClicksOpenLinksWhereTheBrowserWould) {
  struct TCase {
    TCefMouseButtonType Button;
    uint32_t Flags;
    TCefWindowOpenDisposition Disposition;
  };
  const TCase cases[] = {
      {MBT_LEFT, 0, WOD_CURRENT_TAB},
      {MBT_MIDDLE, 0, WOD_NEW_BACKGROUND_TAB},
      {MBT_MIDDLE, EVENTFLAG_SHIFT_DOWN, WOD_NEW_FOREGROUND_TAB},
      {MBT_LEFT, EVENTFLAG_CONTROL_DOWN, WOD_NEW_BACKGROUND_TAB},
      {MBT_LEFT, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN, WOD_NEW_FOREGROUND_TAB},
      {MBT_LEFT, EVENTFLAG_SHIFT_DOWN, WOD_NEW_WINDOW},
      {MBT_LEFT, EVENTFLAG_ALT_DOWN, WOD_SAVE_TO_DISK},
      {MBT_LEFT, EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_CAPS_LOCK_ON, WOD_CURRENT_TAB},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DispositionFromClick(c.Button, c.Flags), c.Disposition) << c.Button << " " << c.Flags;
}

// The features give a first answer, tab or popup, and the click may then override it.
// Control-click wins over both, Shift-click turns a tab into a window but leaves a popup alone,
// and a download click has no say. An empty feature list counts as a popup, while the "popup"
// feature wins even beside "toolbar".
TEST(ProtocolMapping, AWindowOpenedByThePageGoesWhereItsFeaturesAndItsClickSay) {
  const std::vector<std::string> tab = {"menubar", "toolbar", "status", "scrollbars", "resizable"};
  const std::vector<std::string> tabNoOpener = {"menubar", "toolbar", "status", "scrollbars", "resizable", "noopener"};
  const std::vector<std::string> sized = {"width=300", "height=200", "resizable"};
  const std::vector<std::string> popup = {"popup", "toolbar"};
  const std::vector<std::string> background = {"menubar", "toolbar", "background"};
  struct TCase {
    const char* Name;
    std::vector<std::string> Features;
    // Empty when there is no click to go by. WOD_CURRENT_TAB, which a plain left click yields,
    // likewise leaves the decision to the features.
    std::optional<TCefWindowOpenDisposition> Click;
    TCefWindowOpenDisposition Disposition;
  };
  const TCase cases[] = {
      {"a tab", tab, std::nullopt, WOD_NEW_FOREGROUND_TAB},
      {"a tab without opener", tabNoOpener, WOD_CURRENT_TAB, WOD_NEW_FOREGROUND_TAB},
      {"a window with a size", sized, WOD_CURRENT_TAB, WOD_NEW_POPUP},
      {"a popup asked for by name", popup, std::nullopt, WOD_NEW_POPUP},
      {"a background tab", background, std::nullopt, WOD_NEW_BACKGROUND_TAB},
      {"no features at all", {}, std::nullopt, WOD_NEW_POPUP},
      {"a control-click", tab, WOD_NEW_BACKGROUND_TAB, WOD_NEW_BACKGROUND_TAB},
      {"a shift-click", tab, WOD_NEW_WINDOW, WOD_NEW_WINDOW},
      {"a shift-click on a popup keeps the popup", sized, WOD_NEW_WINDOW, WOD_NEW_POPUP},
      {"a control-click on a popup opens a tab", sized, WOD_NEW_BACKGROUND_TAB, WOD_NEW_BACKGROUND_TAB},
      {"an alt-click is no tab", tab, WOD_SAVE_TO_DISK, WOD_NEW_FOREGROUND_TAB},
  };
  for (const auto& c : cases) EXPECT_EQ(DispositionOfWindowOpen(c.Features, c.Click), c.Disposition) << c.Name;
}

// The input is encoded byte for byte, with no newline conversion and no check for valid UTF-8: the
// last case includes a lone 0xFF. One leftover byte pads with "==", two with "=", and a full group
// of three with nothing. The bytes C3 A9 FF split into the six-bit values 48, 58, 39 and 63,
// giving "w6n/", which also pins the standard alphabet rather than the URL-safe one.
TEST(ProtocolMapping, HtmlBecomesABase64DataUrlOfItsBytes) {
  const struct {
    std::string Html;
    std::string Url;
  } cases[] = {
      {"", "data:text/html;base64,"},
      {"a", "data:text/html;base64,YQ=="},
      {"ab", "data:text/html;base64,YWI="},
      {"abc", "data:text/html;base64,YWJj"},
      {"<h2>\r\n</h2>", "data:text/html;base64,PGgyPg0KPC9oMj4="},
      {"\xC3\xA9\xFF", "data:text/html;base64,w6n/"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlDataUrl(c.Html), c.Url) << c.Html;
}

}  // namespace
}  // namespace lv
