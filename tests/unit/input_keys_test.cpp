/*
 * Checks how a Qt key event becomes browser key events, first in parts and then as a whole.
 * TranslateQtKey gives a Windows virtual key and scan code, TTrackedKeyState follows which keys
 * are held or toggled, and KeyMessageEvent with KeyMessageModifiers turns a Windows key message
 * into a CEF event. AppEventsMessage sends such a message to the browser and sets the handled
 * flag. The last two tests drive TKeyboardInput, which starts from Qt keys, and check both its
 * engine calls and the messages it builds.
 */
#include <gtest/gtest.h>

#include "unit/fake_engine_fixture.h"

#include "input/key_messages.h"
#include "input/keyboard_input.h"
#include "input/qt_keys.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {
namespace {

using V = std::vector<std::string>;

// In the signed type of LParam, so that rows can combine it with a scan code by a plain |.
constexpr int32_t kExtended = static_cast<int32_t>(KF_EXTENDED);

// The extended bit tells twin keys apart, but in opposite ways: Enter is on the keypad with the
// bit, while Home, the arrows and their neighbours are on the keypad without it. Keypad digits and
// operators go by their code alone, the separator excepted. Character messages carry a character
// in WParam, so 'a' (0x61) equals VK_NUMPAD1 and gets the keypad flag, while 'A' (0x41) does not.
TEST(KeyMessageModifiers, FlagTable) {
  const struct {
    const char* Name;
    uint32_t WParam;
    int32_t LParam;
    // Keys held. The Shift, Control and Alt flags need the generic code, and the left or right
    // flag needs the sided code as well, so rows list both.
    std::vector<uint32_t> Down;
    // Lock keys switched on, which is separate from held: Caps Lock held but off gives no flag.
    std::vector<uint32_t> Toggled;
    uint32_t Expected;
  } cases[] = {
      {"keypad Enter", VK_RETURN, kExtended | 0x1C0001, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"main Enter", VK_RETURN, 0x1C0001, {}, {}, 0},
      {"main Home", VK_HOME, kExtended, {}, {}, 0},
      {"keypad Home", VK_HOME, 0, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"keypad Page Up", VK_PRIOR, 0, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"main Page Down", VK_NEXT, kExtended, {}, {}, 0},
      {"main End", VK_END, kExtended, {}, {}, 0},
      {"keypad left arrow", VK_LEFT, 0, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"main down arrow", VK_DOWN, kExtended, {}, {}, 0},
      {"keypad Insert", VK_INSERT, 0, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"main Delete", VK_DELETE, kExtended, {}, {}, 0},
      {"Clear", VK_CLEAR, 0, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"keypad 0", VK_NUMPAD0, 0, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"keypad +", VK_ADD, 0, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"separator is not keypad", VK_SEPARATOR, 0, {}, {}, 0},
      {"keypad -", VK_SUBTRACT, 0, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"keypad /", VK_DIVIDE, kExtended, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"F1 after the keypad range", VK_F1, 0, {}, {}, 0},
      {"Num Lock, toggled on", VK_NUMLOCK, kExtended, {}, {VK_NUMLOCK}, EVENTFLAG_IS_KEY_PAD | EVENTFLAG_NUM_LOCK_ON},
      {"char 'a' reads as VK_NUMPAD1", 'a', 0x1E0001, {}, {}, EVENTFLAG_IS_KEY_PAD},
      {"char 'A'", 'A', 0x1E0001, {}, {}, 0},
      {"left Shift", VK_SHIFT, 0x2A0001, {VK_SHIFT, VK_LSHIFT}, {}, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_LEFT},
      {"right Shift", VK_SHIFT, 0x360001, {VK_SHIFT, VK_RSHIFT}, {}, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_RIGHT},
      {"both Shifts: left wins", VK_SHIFT, 0, {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}, {},
       EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_LEFT},
      {"Shift released: no side", VK_SHIFT, 0, {}, {}, 0},
      {"right Control", VK_CONTROL, kExtended, {VK_CONTROL, VK_RCONTROL}, {},
       EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_RIGHT},
      {"left Control", VK_CONTROL, 0, {VK_CONTROL, VK_LCONTROL}, {}, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_LEFT},
      {"left Alt", VK_MENU, 0, {VK_MENU, VK_LMENU}, {}, EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_LEFT},
      {"right Alt", VK_MENU, kExtended, {VK_MENU, VK_RMENU}, {}, EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_RIGHT},
      {"left logo key", VK_LWIN, kExtended, {}, {}, EVENTFLAG_IS_LEFT},
      {"right logo key", VK_RWIN, kExtended, {}, {}, EVENTFLAG_IS_RIGHT},
      {"Caps Lock toggled", 'A', 0, {}, {VK_CAPITAL}, EVENTFLAG_CAPS_LOCK_ON},
      {"Caps Lock held but off", 'A', 0, {VK_CAPITAL}, {}, 0},
      {"Num Lock toggled, other key", 'A', 0, {}, {VK_NUMLOCK}, EVENTFLAG_NUM_LOCK_ON},
      {"Ctrl+Alt held", 'Q', 0, {VK_CONTROL, VK_MENU}, {}, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN},
      {"only the generic code counts as held", 'A', 0, {VK_LSHIFT, VK_RCONTROL}, {}, 0},
  };
  for (const auto& c : cases) {
    // New for each row, so that no row inherits keys from the one before.
    TFakeKeyState state;
    for (uint32_t vk : c.Down) state.SetDown(vk);
    for (uint32_t vk : c.Toggled) state.SetToggled(vk);
    EXPECT_EQ(KeyMessageModifiers(c.WParam, c.LParam, state), c.Expected) << c.Name;
  }
}

TEST(KeyMessageEvent, SixMessagesAndNothingElse) {
  // A missing Kind means that the message gives no event, as with dead characters. System is 1 for
  // the WM_SYS messages that do give one.
  const struct {
    uint32_t Message;
    std::optional<TCefKeyEventType> Kind;
    int32_t System;
  } cases[] = {
      {WM_KEYDOWN, KEYEVENT_RAWKEYDOWN, 0}, {WM_KEYUP, KEYEVENT_KEYUP, 0},     {WM_CHAR, KEYEVENT_CHAR, 0},
      {WM_SYSKEYDOWN, KEYEVENT_RAWKEYDOWN, 1}, {WM_SYSKEYUP, KEYEVENT_KEYUP, 1}, {WM_SYSCHAR, KEYEVENT_CHAR, 1},
      {WM_DEADCHAR, std::nullopt, 0},        {WM_SYSDEADCHAR, std::nullopt, 0}, {0x0200, std::nullopt, 0},
  };
  TFakeKeyState state;
  state.SetDown(VK_SHIFT);
  // Previous-state and transition bits, scan code 0x48 and repeat count 1. The extended bit makes
  // VK_UP the main arrow, so no keypad flag is expected below. All the messages share this value,
  // which shows that it reaches native_key_code unchanged.
  const int32_t lParam = static_cast<int32_t>(0xC0480001u | KF_EXTENDED);
  for (const auto& c : cases) {
    const auto event = KeyMessageEvent({c.Message, VK_UP, lParam}, state);
    // Stops the test on a mismatch, because c.Kind is read below without a check of its own.
    ASSERT_EQ(event.has_value(), c.Kind.has_value()) << c.Message;
    if (!event) continue;
    TCefKeyEvent expected;
    expected.kind = *c.Kind;
    // Shift is held, but the key itself is not Shift, so no left or right flag joins it.
    expected.modifiers = EVENTFLAG_SHIFT_DOWN;
    expected.windows_key_code = static_cast<int32_t>(VK_UP);
    expected.native_key_code = lParam;
    expected.is_system_key = c.System;
    EXPECT_EQ(*event, expected) << c.Message;
  }
}

class KeyboardTest : public TFakeEngineTest {
 protected:
  void SetUp() override {
    TFakeEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(FChromium.CreateBrowser());
    FEngine->ClearCalls();
  }

  V TakeCalls() {
    V calls = FEngine->Calls();
    FEngine->ClearCalls();
    return calls;
  }

  TChromium FChromium{FApp->Backend()};
};

// Among plain key-downs, Tab and the arrows count as handled, while Home, Insert, letters and
// Enter do not. Key-ups, characters and system messages all do.
TEST_F(KeyboardTest, AppEventsMessageHandledTable) {
  const struct {
    uint32_t Message;
    uint32_t WParam;
    bool Handled;
  } cases[] = {
      {WM_KEYDOWN, VK_TAB, true},      {WM_KEYDOWN, VK_LEFT, true},     {WM_KEYDOWN, VK_UP, true},
      {WM_KEYDOWN, VK_RIGHT, true},    {WM_KEYDOWN, VK_DOWN, true},     {WM_KEYDOWN, VK_HOME, false},
      {WM_KEYDOWN, VK_INSERT, false},  {WM_KEYDOWN, 'A', false},        {WM_KEYDOWN, VK_RETURN, false},
      {WM_KEYUP, 'A', true},           {WM_CHAR, 'a', true},            {WM_SYSKEYDOWN, VK_F4, true},
      {WM_SYSKEYUP, VK_F4, true},      {WM_SYSCHAR, 'a', true},
  };
  TFakeKeyState state;
  for (const auto& c : cases) {
    const TKeyMessage msg{c.Message, c.WParam, 1};
    bool handled = false;
    AppEventsMessage(FChromium, msg, true, state, handled);
    EXPECT_EQ(handled, c.Handled) << c.Message << " " << c.WParam;
    // Sending does not depend on the flag: Home stays unhandled and still gives one call.
    EXPECT_EQ(TakeCalls().size(), 1u) << c.Message << " " << c.WParam;

    for (const bool entry : {false, true}) {  // without the focus the flag is left as it came
      bool untouched = entry;
      AppEventsMessage(FChromium, msg, false, state, untouched);
      EXPECT_EQ(untouched, entry);
    }
    EXPECT_EQ(TakeCalls(), V{}) << c.Message << " " << c.WParam;
  }

  // Messages that give no event send nothing and leave the flag false, even with the focus.
  for (const uint32_t other : {WM_DEADCHAR, WM_SYSDEADCHAR, 0x0200u}) {
    bool handled = false;
    AppEventsMessage(FChromium, {other, 'a', 1}, true, state, handled);
    EXPECT_FALSE(handled);
  }
  EXPECT_EQ(TakeCalls(), V{});
}

// A keysym or key position may be missing, given as 0, and the translation then works from what is
// left. A letter's scan code follows the letter: q at position 38 gives 0x10, not the 0x1E of that
// position. A non-Latin letter falls back to its position, so 38 gives 'A'. Key_Ampersand is '1'
// at position 10, but with Shift and no position it is taken as US Shift+7.
TEST(TranslateQtKey, KeyTable) {
  const Qt::KeyboardModifiers kp = Qt::KeypadModifier;
  const struct {
    const char* Name;
    // Toolkit key code, modifiers, native key position and keysym, in that order.
    TQtKey Key;
    // Virtual key, scan code and extended bit; all zero when there is no match. The extended bit
    // is set for main Home and clear for keypad Home, which is what the keypad flag in the first
    // table depends on.
    TVirtualKey Expected;
  } cases[] = {
      {"letter from keysym", {Qt::Key_A, {}, 38, 'a'}, {'A', 0x1E, false}},
      {"letter from toolkit code alone", {Qt::Key_Z, {}, 0, 0}, {'Z', 0x2C, false}},
      {"letter follows the layout", {Qt::Key_Q, {}, 38, 'q'}, {'Q', 0x10, false}},
      {"non-Latin letter: by position", {0x0444, {}, 38, 0x6c6}, {'A', 0x1E, false}},
      {"digit", {Qt::Key_1, {}, 10, '1'}, {'1', 0x02, false}},
      {"shifted digit (US)", {Qt::Key_Exclam, Qt::ShiftModifier, 0, 0}, {'1', 0x02, false}},
      {"digit key by position on other layouts", {Qt::Key_Ampersand, {}, 10, '&'}, {'1', 0x02, false}},
      {"shifted 7 without a position (US)", {Qt::Key_Ampersand, Qt::ShiftModifier, 0, '&'}, {'7', 0x08, false}},
      {"0", {Qt::Key_0, {}, 0, 0}, {'0', 0x0B, false}},
      {"semicolon", {Qt::Key_Semicolon, {}, 0, 0}, {VK_OEM_1, 0x27, false}},
      {"colon by position", {Qt::Key_Colon, Qt::ShiftModifier, 47, ':'}, {VK_OEM_1, 0x27, false}},
      {"equals", {Qt::Key_Equal, {}, 0, '='}, {VK_OEM_PLUS, 0x0D, false}},
      {"plus on the main block", {Qt::Key_Plus, Qt::ShiftModifier, 0, 0}, {VK_OEM_PLUS, 0x0D, false}},
      {"comma", {Qt::Key_Comma, {}, 0, 0}, {VK_OEM_COMMA, 0x33, false}},
      {"underscore", {Qt::Key_Underscore, {}, 0, 0}, {VK_OEM_MINUS, 0x0C, false}},
      {"period", {Qt::Key_Period, {}, 0, 0}, {VK_OEM_PERIOD, 0x34, false}},
      {"question mark", {Qt::Key_Question, {}, 0, 0}, {VK_OEM_2, 0x35, false}},
      {"tilde", {Qt::Key_AsciiTilde, {}, 0, 0}, {VK_OEM_3, 0x29, false}},
      {"brace", {Qt::Key_BraceLeft, {}, 0, 0}, {VK_OEM_4, 0x1A, false}},
      {"backslash", {Qt::Key_Backslash, {}, 0, 0}, {VK_OEM_5, 0x2B, false}},
      {"bracket", {Qt::Key_BracketRight, {}, 0, 0}, {VK_OEM_6, 0x1B, false}},
      {"quote", {Qt::Key_Apostrophe, {}, 0, 0}, {VK_OEM_7, 0x28, false}},
      {"ISO extra key", {Qt::Key_Less, {}, 94, '<'}, {VK_OEM_102, 0x56, false}},
      {"space", {Qt::Key_Space, {}, 65, ' '}, {VK_SPACE, 0x39, false}},
      {"F1", {Qt::Key_F1, {}, 67, 0xffbe}, {VK_F1, 0x3B, false}},
      {"F10", {Qt::Key_F10, {}, 0, 0}, {VK_F10, 0x44, false}},
      {"F12", {Qt::Key_F12, {}, 0, 0}, {0x7B, 0x58, false}},
      {"F13", {Qt::Key_F13, {}, 0, 0}, {0x7C, 0x64, false}},
      {"F24", {Qt::Key_F24, {}, 0, 0xffd5}, {VK_F24, 0x76, false}},
      {"Home", {Qt::Key_Home, {}, 110, 0xff50}, {VK_HOME, 0x47, true}},
      {"keypad Home", {Qt::Key_Home, kp, 79, 0xff95}, {VK_HOME, 0x47, false}},
      {"keypad Home, toolkit code only", {Qt::Key_Home, kp, 0, 0}, {VK_HOME, 0x47, false}},
      {"End", {Qt::Key_End, {}, 0, 0}, {VK_END, 0x4F, true}},
      {"keypad End", {Qt::Key_End, kp, 0, 0xff9c}, {VK_END, 0x4F, false}},
      {"Page Up", {Qt::Key_PageUp, {}, 0, 0xff55}, {VK_PRIOR, 0x49, true}},
      {"keypad Page Down", {Qt::Key_PageDown, kp, 0, 0}, {VK_NEXT, 0x51, false}},
      {"Insert", {Qt::Key_Insert, {}, 0, 0}, {VK_INSERT, 0x52, true}},
      {"keypad Insert", {Qt::Key_Insert, kp, 0, 0xff9e}, {VK_INSERT, 0x52, false}},
      {"Delete", {Qt::Key_Delete, {}, 119, 0xffff}, {VK_DELETE, 0x53, true}},
      {"keypad Delete", {Qt::Key_Delete, kp, 0, 0}, {VK_DELETE, 0x53, false}},
      {"left arrow", {Qt::Key_Left, {}, 113, 0xff51}, {VK_LEFT, 0x4B, true}},
      {"keypad up arrow", {Qt::Key_Up, kp, 80, 0xff97}, {VK_UP, 0x48, false}},
      {"keypad 5 without Num Lock", {Qt::Key_Clear, kp, 84, 0xff9d}, {VK_CLEAR, 0x4C, false}},
      {"keypad 7", {Qt::Key_7, kp, 79, 0xffb7}, {VK_NUMPAD0 + 7, 0x47, false}},
      {"keypad 0, toolkit code only", {Qt::Key_0, kp, 0, 0}, {VK_NUMPAD0, 0x52, false}},
      {"keypad *", {Qt::Key_Asterisk, kp, 63, 0xffaa}, {VK_MULTIPLY, 0x37, false}},
      {"keypad +", {Qt::Key_Plus, kp, 0, 0}, {VK_ADD, 0x4E, false}},
      {"keypad separator", {Qt::Key_Comma, kp, 0, 0xffac}, {VK_SEPARATOR, 0x7E, false}},
      {"keypad -", {Qt::Key_Minus, kp, 82, 0xffad}, {VK_SUBTRACT, 0x4A, false}},
      {"keypad decimal", {Qt::Key_Period, kp, 91, 0xffae}, {VK_DECIMAL, 0x53, false}},
      {"keypad /", {Qt::Key_Slash, kp, 106, 0xffaf}, {VK_DIVIDE, 0x35, true}},
      {"keypad Enter", {Qt::Key_Enter, kp, 104, 0xff8d}, {VK_RETURN, 0x1C, true}},
      {"keypad Enter without the keypad flag", {Qt::Key_Enter, {}, 0, 0}, {VK_RETURN, 0x1C, true}},
      {"main Enter", {Qt::Key_Return, {}, 36, 0xff0d}, {VK_RETURN, 0x1C, false}},
      {"Tab", {Qt::Key_Tab, {}, 23, 0xff09}, {VK_TAB, 0x0F, false}},
      {"Shift+Tab", {Qt::Key_Backtab, Qt::ShiftModifier, 23, 0xfe20}, {VK_TAB, 0x0F, false}},
      {"Backspace", {Qt::Key_Backspace, {}, 22, 0xff08}, {VK_BACK, 0x0E, false}},
      {"Escape", {Qt::Key_Escape, {}, 0, 0}, {VK_ESCAPE, 0x01, false}},
      {"left Shift", {Qt::Key_Shift, {}, 50, 0xffe1}, {VK_SHIFT, 0x2A, false}},
      {"right Shift", {Qt::Key_Shift, {}, 62, 0xffe2}, {VK_SHIFT, 0x36, false}},
      {"right Shift by position", {Qt::Key_Shift, {}, 62, 0}, {VK_SHIFT, 0x36, false}},
      {"Shift, side unknown: left", {Qt::Key_Shift, {}, 0, 0}, {VK_SHIFT, 0x2A, false}},
      {"left Control", {Qt::Key_Control, {}, 37, 0xffe3}, {VK_CONTROL, 0x1D, false}},
      {"right Control", {Qt::Key_Control, {}, 105, 0xffe4}, {VK_CONTROL, 0x1D, true}},
      {"right Control by position", {Qt::Key_Control, {}, 105, 0}, {VK_CONTROL, 0x1D, true}},
      {"left Alt", {Qt::Key_Alt, {}, 64, 0xffe9}, {VK_MENU, 0x38, false}},
      {"right Alt", {Qt::Key_Alt, {}, 108, 0xffea}, {VK_MENU, 0x38, true}},
      {"AltGr", {Qt::Key_AltGr, {}, 108, 0xfe03}, {VK_MENU, 0x38, true}},
      {"left Super", {Qt::Key_Super_L, {}, 133, 0xffeb}, {VK_LWIN, 0x5B, true}},
      {"right Super", {Qt::Key_Super_R, {}, 134, 0xffec}, {VK_RWIN, 0x5C, true}},
      {"Meta on the right", {Qt::Key_Meta, {}, 134, 0}, {VK_RWIN, 0x5C, true}},
      {"Caps Lock", {Qt::Key_CapsLock, {}, 66, 0xffe5}, {VK_CAPITAL, 0x3A, false}},
      {"Num Lock", {Qt::Key_NumLock, {}, 77, 0xff7f}, {VK_NUMLOCK, 0x45, true}},
      {"Scroll Lock", {Qt::Key_ScrollLock, {}, 0, 0}, {VK_SCROLL, 0x46, false}},
      {"Pause", {Qt::Key_Pause, {}, 127, 0xff13}, {VK_PAUSE, 0x45, false}},
      {"Print", {Qt::Key_Print, {}, 107, 0xff61}, {VK_SNAPSHOT, 0x37, true}},
      {"Menu", {Qt::Key_Menu, {}, 135, 0xff67}, {VK_APPS, 0x5D, true}},
      {"unknown", {Qt::Key_unknown, {}, 0, 0}, {0, 0, false}},
      {"no virtual key", {Qt::Key_VolumeUp, {}, 123, 0x1008ff13}, {0, 0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateQtKey(c.Key), c.Expected) << c.Name;
}

// Held modifiers are known from two sources: the key's own event, which also tells the side, and
// the modifier state that comes with each event, which corrects what was missed while another
// window had the keyboard.
TEST(TrackedKeyState, FollowsKeysAndTheToolkitsModifiers) {
  const TVirtualKey leftShift{VK_SHIFT, 0x2A, false};
  const TVirtualKey rightAlt{VK_MENU, 0x38, true};
  const TVirtualKey capsLock{VK_CAPITAL, 0x3A, false};
  const TVirtualKey letter{'A', 0x1E, false};
  const THeldModifiers none;
  const THeldModifiers shift{true, false, false};

  TTrackedKeyState state;
  // One digit per key in the order of the loop: Shift, left Shift, right Shift, Alt, left Alt,
  // right Alt, Caps Lock, A. So 11000001 means left Shift and A are held.
  const auto downs = [&] {
    std::string s;
    for (uint32_t vk : {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_MENU, VK_LMENU, VK_RMENU, VK_CAPITAL, uint32_t{'A'}})
      s += KeyIsDown(state, vk) ? '1' : '0';
    return s + (KeyIsToggled(state, VK_CAPITAL) ? " caps" : "");
  };

  // A modifier's own event may come with the state from before it.
  state.KeyChanged(leftShift, true, false, none);
  EXPECT_EQ(downs(), "11000000");
  state.KeyChanged(letter, true, false, shift);
  EXPECT_EQ(downs(), "11000001");
  state.KeyChanged(leftShift, false, false, shift);
  // The modifier state still says Shift, yet the release of the key itself wins.
  EXPECT_EQ(downs(), "00000001");
  state.KeyChanged(rightAlt, true, false, none);
  EXPECT_EQ(downs(), "00010101");
  // The Alt release went to another window: the next event says Alt is not held.
  state.KeyChanged(letter, false, false, none);
  EXPECT_EQ(downs(), "00000000");
  // Shift pressed before paDraw had the keyboard: held, side unknown.
  state.KeyChanged(letter, true, false, shift);
  // Only the generic Shift digit is set, since the modifier state does not tell left from right.
  EXPECT_EQ(downs(), "10000001");
  // Works without a key event: Shift is dropped, while A stays held because the modifier state
  // says nothing about letters.
  state.SyncModifiers(none);
  EXPECT_EQ(downs(), "00000001");

  // Caps Lock starts off and flips on each press, not on repeats.
  state.KeyChanged(capsLock, true, false, none);
  EXPECT_EQ(downs(), "00000011 caps");
  state.KeyChanged(capsLock, true, true, none);
  state.KeyChanged(capsLock, false, false, none);
  EXPECT_EQ(downs(), "00000001 caps");
  state.KeyChanged(capsLock, true, false, none);
  EXPECT_EQ(downs(), "00000011");
}

struct TStep {
  bool Press;
  TQtKey Key;
  // In UTF-16 units, as each unit becomes a character message of its own.
  std::u16string Text;
  bool AutoRepeat = false;
};

// Leaves the native position at 0, so these steps are translated from the keysym and toolkit code
// alone; 0xffe1, for example, gives left Shift.
TStep Down(int AKey, uint32_t AKeysym, std::u16string AText = u"", Qt::KeyboardModifiers AModifiers = {},
           bool ARepeat = false) {
  return {true, {AKey, AModifiers, 0, AKeysym}, std::move(AText), ARepeat};
}
// Has no text, as releases type nothing. AModifiers is the state before the event, so releasing
// Shift passes Shift.
TStep Up(int AKey, uint32_t AKeysym, Qt::KeyboardModifiers AModifiers = {}, bool ARepeat = false) {
  return {false, {AKey, AModifiers, 0, AKeysym}, u"", ARepeat};
}

// Kind 0 is a raw key-down, 2 a key-up and 3 a character, as in CEF's enum. ASystem is 1 for
// events from WM_SYS messages.
std::string KeyCall(int AKind, int ACode, uint32_t AModifiers, int ASystem) {
  return "Key kind " + std::to_string(AKind) + " code " + std::to_string(ACode) + " char 0 mod " +
         std::to_string(AModifiers) + " sys " + std::to_string(ASystem);
}

// A key-down that is handled ends there; one that is not goes on to send its characters. That is
// why Tab sends no character although Qt supplies a text for it, and why Alt+x types nothing: as a
// system key it is already handled.
TEST_F(KeyboardTest, ToolkitKeyEventsBecomeTheOriginalsMessages) {
  const Qt::KeyboardModifiers alt = Qt::AltModifier;
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  constexpr uint32_t left = EVENTFLAG_IS_LEFT, keypad = EVENTFLAG_IS_KEY_PAD;
  // Alt makes the messages system ones, except with Control held, where Ctrl+Alt has to type like
  // AltGr. Alt's own release is still a system key but has no Alt flag, as the key already counts
  // as up. Character 'a' has the keypad flag because it equals VK_NUMPAD1. Delete's text 0x7f is
  // dropped, and U+1F600 goes out as 0xD83D and 0xDE00.
  const struct {
    const char* Name;
    bool Focused;
    std::vector<TStep> Steps;
    // One entry per step, following the key-down or key-up rather than the character: a typed
    // letter gives false. A dropped repeat release gives true although nothing is sent.
    std::vector<bool> Handled;
    V Calls;
  } cases[] = {
      {"Tab: no character, nothing goes on",
       true,
       {Down(Qt::Key_Tab, 0xff09, u"\t"), Up(Qt::Key_Tab, 0xff09)},
       {true, true},
       {KeyCall(0, 9, 0, 0), KeyCall(2, 9, 0, 0)}},
      {"arrow",
       true,
       {Down(Qt::Key_Left, 0xff51), Up(Qt::Key_Left, 0xff51)},
       {true, true},
       {KeyCall(0, VK_LEFT, 0, 0), KeyCall(2, VK_LEFT, 0, 0)}},
      {"letter: key-down, character, key-up",
       true,
       {Down(Qt::Key_A, 'a', u"a"), Up(Qt::Key_A, 'a')},
       {false, true},
       {KeyCall(0, 'A', 0, 0), KeyCall(3, 'a', keypad, 0), KeyCall(2, 'A', 0, 0)}},
      {"Shift+a",
       true,
       {Down(Qt::Key_Shift, 0xffe1), Down(Qt::Key_A, 'A', u"A", shift), Up(Qt::Key_A, 'A', shift),
        Up(Qt::Key_Shift, 0xffe1, shift)},
       {false, false, true, true},
       {KeyCall(0, VK_SHIFT, EVENTFLAG_SHIFT_DOWN | left, 0), KeyCall(0, 'A', EVENTFLAG_SHIFT_DOWN, 0),
        KeyCall(3, 'A', EVENTFLAG_SHIFT_DOWN, 0), KeyCall(2, 'A', EVENTFLAG_SHIFT_DOWN, 0),
        KeyCall(2, VK_SHIFT, 0, 0)}},
      {"main Enter",
       true,
       {Down(Qt::Key_Return, 0xff0d, u"\r"), Up(Qt::Key_Return, 0xff0d)},
       {false, true},
       {KeyCall(0, 13, 0, 0), KeyCall(3, 13, 0, 0), KeyCall(2, 13, 0, 0)}},
      {"keypad Enter",
       true,
       {Down(Qt::Key_Enter, 0xff8d, u"\r", Qt::KeypadModifier), Up(Qt::Key_Enter, 0xff8d, Qt::KeypadModifier)},
       {false, true},
       {KeyCall(0, 13, keypad, 0), KeyCall(3, 13, keypad, 0), KeyCall(2, 13, keypad, 0)}},
      {"Alt+F4: system keys, all handled",
       true,
       {Down(Qt::Key_Alt, 0xffe9), Down(Qt::Key_F4, 0xffc1, u"", alt), Up(Qt::Key_F4, 0xffc1, alt),
        Up(Qt::Key_Alt, 0xffe9, alt)},
       {true, true, true, true},
       {KeyCall(0, VK_MENU, EVENTFLAG_ALT_DOWN | left, 1), KeyCall(0, VK_F4, EVENTFLAG_ALT_DOWN, 1),
        KeyCall(2, VK_F4, EVENTFLAG_ALT_DOWN, 1), KeyCall(2, VK_MENU, 0, 1)}},
      {"Alt+letter: no character",
       true,
       {Down(Qt::Key_Alt, 0xffe9), Down(Qt::Key_X, 'x', u"x", alt)},
       {true, true},
       {KeyCall(0, VK_MENU, EVENTFLAG_ALT_DOWN | left, 1), KeyCall(0, 'X', EVENTFLAG_ALT_DOWN, 1)}},
      {"F10 alone is a system key",
       true,
       {Down(Qt::Key_F10, 0xffc7), Up(Qt::Key_F10, 0xffc7)},
       {true, true},
       {KeyCall(0, VK_F10, 0, 1), KeyCall(2, VK_F10, 0, 1)}},
      {"Ctrl+Alt types like AltGr: plain key-down and a character",
       true,
       {Down(Qt::Key_Control, 0xffe3), Down(Qt::Key_Alt, 0xffe9, u"", ctrl), Down(Qt::Key_Q, 'q', u"@", ctrl | alt)},
       {false, false, false},
       {KeyCall(0, VK_CONTROL, EVENTFLAG_CONTROL_DOWN | left, 0),
        KeyCall(0, VK_MENU, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN | left, 0),
        KeyCall(0, 'Q', EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN, 0),
        KeyCall(3, '@', EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN, 0)}},
      {"held key: repeated key-downs, the toolkit's repeat releases dropped",
       true,
       {Down(Qt::Key_B, 'b', u"b"), Up(Qt::Key_B, 'b', {}, true), Down(Qt::Key_B, 'b', u"b", {}, true),
        Up(Qt::Key_B, 'b')},
       {false, true, false, true},
       {KeyCall(0, 'B', 0, 0), KeyCall(3, 'b', keypad, 0), KeyCall(0, 'B', 0, 0), KeyCall(3, 'b', keypad, 0),
        KeyCall(2, 'B', 0, 0)}},
      {"Delete types nothing",
       true,
       {Down(Qt::Key_Delete, 0xffff, u"\x7f")},
       {false},
       {KeyCall(0, VK_DELETE, 0, 0)}},
      {"Caps Lock is reported from its own press on",
       true,
       {Down(Qt::Key_CapsLock, 0xffe5), Up(Qt::Key_CapsLock, 0xffe5), Down(Qt::Key_CapsLock, 0xffe5)},
       {false, true, false},
       {KeyCall(0, VK_CAPITAL, EVENTFLAG_CAPS_LOCK_ON, 0), KeyCall(2, VK_CAPITAL, EVENTFLAG_CAPS_LOCK_ON, 0),
        KeyCall(0, VK_CAPITAL, 0, 0)}},
      {"two characters from one key",
       true,
       {Down(Qt::Key_unknown, 0, u"\U0001F600")},
       {false},
       {KeyCall(0, 0, 0, 0), KeyCall(3, 0xD83D, 0, 0), KeyCall(3, 0xDE00, 0, 0)}},
      {"URL box has the focus: nothing sent, nothing handled",
       false,
       {Down(Qt::Key_A, 'a', u"a"), Up(Qt::Key_A, 'a'), Down(Qt::Key_Tab, 0xff09, u"\t"), Down(Qt::Key_Alt, 0xffe9),
        Down(Qt::Key_F4, 0xffc1, u"", alt)},
       {false, false, false, false, false},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Held and locked keys carry over between steps, and Alt+letter ends with both keys down, so
    // each case needs a new object.
    TKeyboardInput keyboard(FChromium);
    std::vector<bool> handled;
    for (const TStep& step : c.Steps) {
      const TKeyInput input{step.Press, step.AutoRepeat, step.Key, step.Text};
      handled.push_back(keyboard.KeyEvent(input, c.Focused).Handled);
    }
    EXPECT_EQ(handled, c.Handled);
    EXPECT_EQ(TakeCalls(), c.Calls);
  }
}

// The messages' lParam: scan code, extended bit, Alt context, previous state and transition.
TEST_F(KeyboardTest, SynthesizedLParams) {
  // One object for the whole test, so the order matters: F4 comes out as a system key because of
  // the Alt press before it.
  TKeyboardInput keyboard(FChromium);
  const auto run = [&](TStep AStep) {
    return keyboard.KeyEvent(TKeyInput{AStep.Press, AStep.AutoRepeat, AStep.Key, AStep.Text}, true).Messages;
  };
  using M = std::vector<TKeyMessage>;
  // Values with the top bit set do not fit int32_t, and the braces below would reject them without
  // a cast.
  const auto l = [](uint32_t AValue) { return static_cast<int32_t>(AValue); };

  // Repeat count 1 in the low word and scan code 0x1E above it. The character carries the same
  // value as its key-down.
  EXPECT_EQ(run(Down(Qt::Key_A, 'a', u"a")), (M{{WM_KEYDOWN, 'A', l(0x001E0001)}, {WM_CHAR, 'a', l(0x001E0001)}}));
  // The key was already down, which adds the previous-state bit 0x40000000.
  EXPECT_EQ(run(Down(Qt::Key_A, 'a', u"a", {}, true)),
            (M{{WM_KEYDOWN, 'A', l(0x401E0001)}, {WM_CHAR, 'a', l(0x401E0001)}}));
  // A release sets previous state and transition together, 0xC0000000.
  EXPECT_EQ(run(Up(Qt::Key_A, 'a')), (M{{WM_KEYUP, 'A', l(0xC01E0001)}}));
  // Keypad Enter shares scan code 0x1C with main Enter, and the extended bit 0x01000000 tells them
  // apart.
  EXPECT_EQ(run(Down(Qt::Key_Enter, 0xff8d, u"\r", Qt::KeypadModifier)),
            (M{{WM_KEYDOWN, VK_RETURN, l(0x011C0001)}, {WM_CHAR, '\r', l(0x011C0001)}}));
  EXPECT_EQ(run(Up(Qt::Key_Enter, 0xff8d, Qt::KeypadModifier)), (M{{WM_KEYUP, VK_RETURN, l(0xC11C0001)}}));
  // A system message without Alt, so the Alt context bit stays clear.
  EXPECT_EQ(run(Down(Qt::Key_F10, 0xffc7)), (M{{WM_SYSKEYDOWN, VK_F10, l(0x00440001)}}));
  EXPECT_EQ(run(Up(Qt::Key_F10, 0xffc7)), (M{{WM_SYSKEYUP, VK_F10, l(0xC0440001)}}));
  // Right Alt: context 0x20000000, extended 0x01000000 and scan code 0x38. The context bit is set
  // although the step passes no modifier, because the press itself counts.
  EXPECT_EQ(run(Down(Qt::Key_Alt, 0xffea)), (M{{WM_SYSKEYDOWN, VK_MENU, l(0x21380001)}}));
  EXPECT_EQ(run(Down(Qt::Key_F4, 0xffc1, u"", Qt::AltModifier)), (M{{WM_SYSKEYDOWN, VK_F4, l(0x203E0001)}}));
  // The release bits 0xC0000000 and the Alt context 0x20000000 add up to 0xE0000000.
  EXPECT_EQ(run(Up(Qt::Key_F4, 0xffc1, Qt::AltModifier)), (M{{WM_SYSKEYUP, VK_F4, l(0xE03E0001)}}));
  // The context bit is still set on Alt's own release, unlike the Alt flag in the engine call.
  EXPECT_EQ(run(Up(Qt::Key_Alt, 0xffea, Qt::AltModifier)), (M{{WM_SYSKEYUP, VK_MENU, l(0xE1380001)}}));
}

}  // namespace
}  // namespace lv
