/*
 * Forwards mouse, wheel, focus and IME input to the engine, converting device pixels to logical
 * ones and shift states to event flags. The mouse handlers share a record of the last click: a
 * press extends or restarts it, a move may clear it, and a release sends the count it finds there.
 * Distances are tested in device pixels, before any scaling. IME calls go straight to their target
 * and leave that record alone.
 */
#include "input/local_input.h"

#include <cstdlib>

#include "platform/cef/units.h"

namespace lv {

// Holds references to the four objects passed in, so they must outlive this one; the scale is
// fixed for its lifetime.
TLocalInput::TLocalInput(TChromium& AChromium, IImeTarget& AIme, IInputSurface& ASurface,
                         const IDoubleClickMetrics& AMetrics, float AScale)
    : Chromium(AChromium), FIme(AIme), paDraw(ASurface), FMetrics(AMetrics), FScale(AScale) {}

// Bits without a matching flag here, such as ssDouble or ssTouch, are dropped.
uint32_t TLocalInput::GetModifiers(TShiftState AShift) {
  uint32_t result = EVENTFLAG_NONE;
  if (AShift & ssShift) result |= EVENTFLAG_SHIFT_DOWN;
  if (AShift & ssAlt) result |= EVENTFLAG_ALT_DOWN;
  if (AShift & ssCtrl) result |= EVENTFLAG_CONTROL_DOWN;
  if (AShift & ssLeft) result |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (AShift & ssRight) result |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  if (AShift & ssMiddle) result |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  return result;
}

uint32_t TLocalInput::ShiftStateToCefMouseModifiers(TShiftState AShiftState) { return GetModifiers(AShiftState); }

TCefMouseButtonType TLocalInput::GetButton(TMouseButton AButton) {
  switch (AButton) {
    case mbRight:
      return MBT_RIGHT;
    case mbMiddle:
      return MBT_MIDDLE;
    default:
      return MBT_LEFT;
  }
}

// Each axis allows half the rectangle on either side of the recorded point. With a width of 4, a
// press at 100 is continued at 102 and cancelled at 103. Widening to 64 bits keeps the subtraction
// from overflowing.
bool TLocalInput::CancelPreviousClick(int32_t AX, int32_t AY, uint32_t AMessageTime) const {
  if (std::llabs(static_cast<int64_t>(FLastClickPoint.X) - AX) > FMetrics.DoubleClickWidth() / 2) return true;
  if (std::llabs(static_cast<int64_t>(FLastClickPoint.Y) - AY) > FMetrics.DoubleClickHeight() / 2) return true;
  // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. A gap
  // equal to the limit still continues the sequence.
  return AMessageTime - FLastClickTime > FMetrics.DoubleClickTime();
}

// With the count at zero, the next press counts as 1 whether it restarts the record or extends it.
void TLocalInput::ClearLastClick() {
  FLastClickCount = 0;
  FLastClickTime = 0;
  FLastClickPoint = {0, 0};
  FLastClickButton = mbLeft;
}

TCefMouseEvent TLocalInput::LogicalEvent(int32_t AX, int32_t AY, uint32_t AModifiers) const {
  return DeviceToLogical(TCefMouseEvent{AX, AY, AModifiers}, FScale);
}

void TLocalInput::paDrawMouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY,
                                  uint32_t AMessageTime) {
  paDraw.SetFocus();
  if (CancelPreviousClick(AX, AY, AMessageTime) || AButton != FLastClickButton) {
    FLastClickPoint = {AX, AY};
    FLastClickCount = 1;
  } else {
    // The point stays that of the first press, so small shifts cannot add up, while the time below
    // moves with every press. With a limit of 500 ms, presses at 0, 400 and 800 on one spot count
    // 1, 2 and 3.
    ++FLastClickCount;
  }
  FLastClickTime = AMessageTime;
  FLastClickButton = AButton;
  Chromium.SendMouseClickEvent(LogicalEvent(AX, AY, GetModifiers(AShift)), GetButton(AButton), false, FLastClickCount);
}

void TLocalInput::paDrawMouseMove(TShiftState AShift, int32_t AX, int32_t AY, uint32_t AMessageTime) {
  // Waiting too long cancels as well as moving away. After a drag beyond the limits, the release
  // is sent with a count of 0.
  if (CancelPreviousClick(AX, AY, AMessageTime)) ClearLastClick();
  Chromium.SendMouseMoveEvent(LogicalEvent(AX, AY, GetModifiers(AShift)), false);
}

void TLocalInput::paDrawMouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  Chromium.SendMouseClickEvent(LogicalEvent(AX, AY, GetModifiers(AShift)), GetButton(AButton), true, FLastClickCount);
}

void TLocalInput::paDrawMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos) {
  // Without the focus the turn is dropped, not queued.
  if (!paDraw.Focused()) return;
  Chromium.SendMouseWheelEvent(LogicalEvent(AMousePos.X, AMousePos.Y, ShiftStateToCefMouseModifiers(AShift)), 0,
                               AWheelDelta);
}

void TLocalInput::paDrawClick() { paDraw.SetFocus(); }
void TLocalInput::paDrawEnter() { Chromium.SendFocusEvent(true); }
void TLocalInput::paDrawExit() { Chromium.SendFocusEvent(false); }
void TLocalInput::edUrlEnter() { Chromium.SendFocusEvent(false); }

void TLocalInput::paDrawIMECancelComposition() { FIme.IMECancelComposition(); }

void TLocalInput::paDrawIMECommitText(const std::string& aText, const TCefRange& replacement_range,
                                      int32_t relative_cursor_pos) {
  FIme.IMECommitText(aText, replacement_range, relative_cursor_pos);
}

void TLocalInput::paDrawIMESetComposition(const std::string& aText, const TCefCompositionUnderlineDynArray& underlines,
                                          const TCefRange& replacement_range, const TCefRange& selection_range) {
  FIme.IMESetComposition(aText, underlines, replacement_range, selection_range);
}

}  // namespace lv
