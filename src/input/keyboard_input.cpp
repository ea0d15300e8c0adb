/*
 * Replays each toolkit key event as the message sequence the hook expects: one key-down or key-up,
 * then character messages if the key-down was left unhandled. The tracked key state is updated
 * first, because both the choice of system message and the hook's flags read it. The result lists
 * the messages in order, including those the hook did not send for lack of focus.
 */
#include "input/keyboard_input.h"

namespace lv {

TKeyInput KeyInputFromEvent(const QKeyEvent& AEvent) {
  TKeyInput input;
  input.Press = AEvent.type() == QEvent::KeyPress;
  input.AutoRepeat = AEvent.isAutoRepeat();
  input.Key = {AEvent.key(), AEvent.modifiers(), AEvent.nativeScanCode(), AEvent.nativeVirtualKey()};
  input.Text = AEvent.text().toStdU16String();
  return input;
}

THeldModifiers HeldModifiersFromQt(Qt::KeyboardModifiers AModifiers) {
  return {AModifiers.testFlag(Qt::ShiftModifier), AModifiers.testFlag(Qt::ControlModifier),
          AModifiers.testFlag(Qt::AltModifier)};
}

TKeyboardInput::TResult TKeyboardInput::KeyEvent(const TKeyInput& AInput, bool APaDrawFocused) {
  TResult result;
  // X11 reports a held key as release-press pairs; the original saw only repeated key-downs.
  if (!AInput.Press && AInput.AutoRepeat) {
    // Returns before the key state is touched, so the key stays down between repeats.
    result.Handled = APaDrawFocused;
    return result;
  }

  const TVirtualKey key = TranslateQtKey(AInput.Key);
  FKeyState.KeyChanged(key, AInput.Press, AInput.AutoRepeat, HeldModifiersFromQt(AInput.Key.Modifiers));

  // KeyChanged has already cleared the released key, so it is added back here. Releasing Alt alone
  // thus gives WM_SYSKEYUP, while releasing Ctrl with Alt still held gives WM_KEYUP.
  const bool releasingAlt = !AInput.Press && key.Code == VK_MENU;
  const bool releasingControl = !AInput.Press && key.Code == VK_CONTROL;
  const bool alt = KeyIsDown(FKeyState, VK_MENU) || releasingAlt;
  const bool control = KeyIsDown(FKeyState, VK_CONTROL) || releasingControl;
  const bool system = key.Code == VK_F10 || (alt && !control);

  TKeyMessage first;
  if (AInput.Press)
    first.Message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
  else
    first.Message = system ? WM_SYSKEYUP : WM_KEYUP;
  first.WParam = key.Code;
  // The third argument is true when the key was down before this message, which holds for a
  // release and for a repeat; the last marks a release.
  first.LParam = MakeKeyLParam(key, system && alt, !AInput.Press || AInput.AutoRepeat, !AInput.Press);
  AppEventsMessage(FChromium, first, APaDrawFocused, FKeyState, result.Handled);
  result.Messages.push_back(first);
  if (!AInput.Press || result.Handled) return result;

  // The toolkit gives Delete the text DEL; the original's Delete key typed nothing.
  if (key.Code == VK_DELETE) return result;
  for (const char16_t unit : AInput.Text) {
    // A character message carries the key-down's lParam, as the original's translation does.
    const TKeyMessage character{system ? WM_SYSCHAR : WM_CHAR, unit, first.LParam};
    // Kept apart from result.Handled, which reports on the key-down alone. A character outside the
    // basic plane takes two passes, one for each surrogate.
    bool handled = false;
    AppEventsMessage(FChromium, character, APaDrawFocused, FKeyState, handled);
    result.Messages.push_back(character);
  }
  return result;
}

}  // namespace lv
