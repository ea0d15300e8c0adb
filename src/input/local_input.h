#pragma once
// Local mouse, wheel, focus and IME input on the drawing surface paDraw, forwarded to the engine:
// the click record and its multi-click test, the mouse handlers, the focus notifications and the
// IME pass-throughs. Plain values in, engine calls out; qt_input.h turns the toolkit's events
// into these values.
#include <cstdint>
#include <string>

#include "input/ime_target.h"
#include "platform/cef/cef_types.h"
#include "platform/cef/chromium.h"

namespace lv {

enum TMouseButton : int32_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// The held keys and buttons that come with a mouse event, one bit per member.
using TShiftState = uint32_t;
enum : uint32_t {
  ssShift = 1u << 0,
  ssAlt = 1u << 1,
  ssCtrl = 1u << 2,
  ssLeft = 1u << 3,
  ssRight = 1u << 4,
  ssMiddle = 1u << 5,
  ssDouble = 1u << 6,
  ssTouch = 1u << 7,
  ssPen = 1u << 8,
  ssCommand = 1u << 9,
  ssHorizontal = 1u << 10,
};

struct TPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// The double-click limits, read at every test: the time in milliseconds and the size of the
// rectangle around the first press (SM_CXDOUBLECLK, SM_CYDOUBLECLK) in device pixels.
class IDoubleClickMetrics {
 public:
  virtual ~IDoubleClickMetrics() = default;
  virtual uint32_t DoubleClickTime() const = 0;
  virtual int32_t DoubleClickWidth() const = 0;
  virtual int32_t DoubleClickHeight() const = 0;
};

// What the handlers need of paDraw itself. SetFocus raises paDraw's enter event synchronously when
// the focus was elsewhere, so the engine hears of the focus before the click.
class IInputSurface {
 public:
  virtual ~IInputSurface() = default;
  virtual void SetFocus() = 0;
  virtual bool Focused() const = 0;
};

class TLocalInput {
 public:
  // AScale: the engine's device scale factor; the engine hears positions in logical pixels.
  TLocalInput(TChromium& AChromium, IImeTarget& AIme, IInputSurface& ASurface, const IDoubleClickMetrics& AMetrics,
              float AScale);

  // Positions are paDraw client positions in device pixels; AMessageTime is the event's time in
  // milliseconds of a clock that wraps at 2^32.
  void paDrawMouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY, uint32_t AMessageTime);
  void paDrawMouseMove(TShiftState AShift, int32_t AX, int32_t AY, uint32_t AMessageTime);
  void paDrawMouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY);
  // AMousePos is the pointer in paDraw's client device pixels; only vertical turns are forwarded.
  void paDrawMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos);
  void paDrawClick();
  void paDrawEnter();
  void paDrawExit();
  void edUrlEnter();

  void paDrawIMECancelComposition();
  void paDrawIMECommitText(const std::string& aText, const TCefRange& replacement_range, int32_t relative_cursor_pos);
  void paDrawIMESetComposition(const std::string& aText, const TCefCompositionUnderlineDynArray& underlines,
                               const TCefRange& replacement_range, const TCefRange& selection_range);

  static uint32_t GetModifiers(TShiftState AShift);
  static uint32_t ShiftStateToCefMouseModifiers(TShiftState AShiftState);
  static TCefMouseButtonType GetButton(TMouseButton AButton);

  // True when (AX, AY) at AMessageTime does not continue the current click sequence.
  bool CancelPreviousClick(int32_t AX, int32_t AY, uint32_t AMessageTime) const;
  void ClearLastClick();

  int32_t LastClickCount() const { return FLastClickCount; }
  uint32_t LastClickTime() const { return FLastClickTime; }
  TPoint LastClickPoint() const { return FLastClickPoint; }
  TMouseButton LastClickButton() const { return FLastClickButton; }

 private:
  TCefMouseEvent LogicalEvent(int32_t AX, int32_t AY, uint32_t AModifiers) const;

  TChromium& Chromium;
  IImeTarget& FIme;
  IInputSurface& paDraw;
  const IDoubleClickMetrics& FMetrics;
  const float FScale;

  int32_t FLastClickCount = 0;
  uint32_t FLastClickTime = 0;
  TPoint FLastClickPoint;
  TMouseButton FLastClickButton = mbLeft;
};

}  // namespace lv
