/*
 * Converts toolkit mouse and wheel data into the plain values that TLocalInput takes. Double-click
 * limits are read from the style hints at each call, so a changed setting applies from the next
 * test on. The remaining functions are stateless conversions, and an empty optional means there is
 * nothing to forward.
 */
#include "input/qt_input.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QWheelEvent>
#include <cmath>

namespace lv {

uint32_t TQtDoubleClickMetrics::DoubleClickTime() const {
  return static_cast<uint32_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

int32_t TQtDoubleClickMetrics::DoubleClickWidth() const {
  // A distance of 5 gives 10, which the click test halves back to 5 on each side.
  return 2 * QGuiApplication::styleHints()->mouseDoubleClickDistance();
}

int32_t TQtDoubleClickMetrics::DoubleClickHeight() const { return DoubleClickWidth(); }

TShiftState ShiftStateFromQt(Qt::KeyboardModifiers AModifiers, Qt::MouseButtons AButtons) {
  TShiftState result = 0;
  if (AModifiers.testFlag(Qt::ShiftModifier)) result |= ssShift;
  if (AModifiers.testFlag(Qt::AltModifier)) result |= ssAlt;
  if (AModifiers.testFlag(Qt::ControlModifier)) result |= ssCtrl;
  if (AButtons.testFlag(Qt::LeftButton)) result |= ssLeft;
  if (AButtons.testFlag(Qt::RightButton)) result |= ssRight;
  if (AButtons.testFlag(Qt::MiddleButton)) result |= ssMiddle;
  return result;
}

std::optional<TMouseButton> MouseButtonFromQt(Qt::MouseButton AButton) {
  switch (AButton) {
    case Qt::LeftButton:
      return mbLeft;
    case Qt::RightButton:
      return mbRight;
    case Qt::MiddleButton:
      return mbMiddle;
    default:
      return std::nullopt;
  }
}

TPoint DevicePosition(QPointF APosition, qreal ADevicePixelRatio) {
  // Floor, not a plain cast, so that positions left of or above the widget do not round towards
  // zero: -0.5 becomes -1, and 10.5 at ratio 1.5 becomes 15.
  return {static_cast<int32_t>(std::floor(APosition.x() * ADevicePixelRatio)),
          static_cast<int32_t>(std::floor(APosition.y() * ADevicePixelRatio))};
}

// Keeps the low 32 bits, so the value wraps as the click test expects.
uint32_t MessageTime(const QInputEvent& AEvent) { return static_cast<uint32_t>(AEvent.timestamp()); }

std::optional<int32_t> VerticalWheelDelta(const QWheelEvent& AEvent) {
  const QPoint angle = AEvent.angleDelta();
  if (angle.y() != 0) return angle.y();
  // An angle of (120, 0) gives 120 with Alt held and none without it; a nonzero y has already won
  // above.
  if (angle.x() != 0 && AEvent.modifiers().testFlag(Qt::AltModifier)) return angle.x();
  return std::nullopt;
}

}  // namespace lv
