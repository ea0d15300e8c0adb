#pragma once
// The toolkit's side of the local input: its mouse and wheel events as the plain values that
// TLocalInput takes, its double-click settings, and paDraw's focus.
#include <QInputEvent>
#include <QPointF>
#include <QWidget>
#include <optional>

#include "input/local_input.h"

namespace lv {

// The toolkit has one double-click distance, the offset allowed on either axis; the original's
// test allows half the rectangle's width and height, so the rectangle is twice the distance.
class TQtDoubleClickMetrics final : public IDoubleClickMetrics {
 public:
  uint32_t DoubleClickTime() const override;
  int32_t DoubleClickWidth() const override;
  int32_t DoubleClickHeight() const override;
};

class TQtInputSurface final : public IInputSurface {
 public:
  explicit TQtInputSurface(QWidget& AWidget) : FWidget(AWidget) {}
  void SetFocus() override { FWidget.setFocus(Qt::MouseFocusReason); }
  bool Focused() const override { return FWidget.hasFocus(); }

 private:
  QWidget& FWidget;
};

TShiftState ShiftStateFromQt(Qt::KeyboardModifiers AModifiers, Qt::MouseButtons AButtons);
// None for the buttons the original never reported (back, forward and the like).
std::optional<TMouseButton> MouseButtonFromQt(Qt::MouseButton AButton);
// A widget position (device-independent) in device pixels, taken down like every conversion here.
TPoint DevicePosition(QPointF APosition, qreal ADevicePixelRatio);
// The event's time stamp on the original's 32-bit millisecond clock.
uint32_t MessageTime(const QInputEvent& AEvent);
// The vertical wheel turn in the original's units (120 a notch, positive away from the user);
// none when the event turns nothing vertically. The toolkit turns a vertical wheel into a
// horizontal one while Alt is held; that is undone here.
std::optional<int32_t> VerticalWheelDelta(const QWheelEvent& AEvent);

}  // namespace lv
