#pragma once
// Local keys to the engine. The toolkit delivers one event per key press or release; the original
// saw a key-down or key-up message and, for an unhandled key-down that makes text, character
// messages after it. Each event is turned into that sequence, and every message goes through the
// original's hook (AppEventsMessage) with the tracked key state.
#include <QKeyEvent>
#include <string>
#include <vector>

#include "input/key_messages.h"
#include "input/key_state.h"
#include "input/qt_keys.h"
#include "platform/cef/chromium.h"

namespace lv {

// One key event of the toolkit, in plain values.
struct TKeyInput {
  bool Press = true;
  bool AutoRepeat = false;
  TQtKey Key;
  std::u16string Text;  // what the key types, UTF-16
};

TKeyInput KeyInputFromEvent(const QKeyEvent& AEvent);
THeldModifiers HeldModifiersFromQt(Qt::KeyboardModifiers AModifiers);

class TKeyboardInput {
 public:
  struct TResult {
    // The hook's answer for the key-down or key-up: when true the event must go no further, as
    // the original neither dispatched nor translated the message.
    bool Handled = false;
    // The messages that went through the hook, in order.
    std::vector<TKeyMessage> Messages;
  };

  explicit TKeyboardInput(TChromium& AChromium) : FChromium(AChromium) {}

  // A press gives WM_KEYDOWN, or WM_SYSKEYDOWN for F10 and while Alt is down without Ctrl (Ctrl
  // with Alt is how the original reports AltGr, which types characters); an unhandled key-down is
  // followed by one WM_CHAR (WM_SYSCHAR) per UTF-16 unit of its text. A release gives WM_KEYUP or
  // WM_SYSKEYUP by the same rule, with the released Alt counting as down.
  TResult KeyEvent(const TKeyInput& AInput, bool APaDrawFocused);
  TResult KeyEvent(const QKeyEvent& AEvent, bool APaDrawFocused) {
    return KeyEvent(KeyInputFromEvent(AEvent), APaDrawFocused);
  }
  // Repairs Shift, Ctrl and Alt from the toolkit's report, e.g. when paDraw gets the focus.
  void SyncModifiers(Qt::KeyboardModifiers AModifiers) { FKeyState.SyncModifiers(HeldModifiersFromQt(AModifiers)); }
  const IKeyState& KeyState() const { return FKeyState; }

 private:
  TChromium& FChromium;
  TTrackedKeyState FKeyState;
};

}  // namespace lv
