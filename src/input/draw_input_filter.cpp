#include "input/draw_input_filter.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "input/qt_input.h"

namespace lv {

TDrawInputFilter::TDrawInputFilter(QWidget& ApaDraw, QWidget* AedUrl, TLocalInput& AInput, TKeyboardInput& AKeyboard,
                                   TImeComposer& AComposer, std::function<std::optional<QRect>()> ACursorRectangle)
    : paDraw(ApaDraw),
      edUrl(AedUrl),
      FInput(AInput),
      FKeyboard(AKeyboard),
      FComposer(AComposer),
      FCursorRectangle(std::move(ACursorRectangle)) {
  paDraw.setMouseTracking(true);  // moves without a pressed button
  paDraw.setAttribute(Qt::WA_InputMethodEnabled);
  paDraw.installEventFilter(this);
  if (edUrl) edUrl->installEventFilter(this);
}

TDrawInputFilter::~TDrawInputFilter() {
  paDraw.removeEventFilter(this);
  if (edUrl) edUrl->removeEventFilter(this);
}

bool TDrawInputFilter::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (edUrl && AWatched == edUrl) {
    if (AEvent->type() == QEvent::FocusIn) FInput.edUrlEnter();
    return false;
  }
  if (AWatched != &paDraw) return false;
  const qreal ratio = paDraw.devicePixelRatioF();
  switch (AEvent->type()) {
    // The toolkit delivers the second press of a double click as a double-click event instead.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto* e = static_cast<QMouseEvent*>(AEvent);
      const std::optional<TMouseButton> button = MouseButtonFromQt(e->button());
      if (!button) return false;
      const TPoint at = DevicePosition(e->position(), ratio);
      FKeyboard.SyncModifiers(e->modifiers());
      FInput.paDrawMouseDown(*button, ShiftStateFromQt(e->modifiers(), e->buttons()), at.X, at.Y, MessageTime(*e));
      return true;
    }
    case QEvent::MouseMove: {
      const auto* e = static_cast<QMouseEvent*>(AEvent);
      const TPoint at = DevicePosition(e->position(), ratio);
      FInput.paDrawMouseMove(ShiftStateFromQt(e->modifiers(), e->buttons()), at.X, at.Y, MessageTime(*e));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const auto* e = static_cast<QMouseEvent*>(AEvent);
      const std::optional<TMouseButton> button = MouseButtonFromQt(e->button());
      if (!button) return false;
      const TPoint at = DevicePosition(e->position(), ratio);
      FInput.paDrawMouseUp(*button, ShiftStateFromQt(e->modifiers(), e->buttons()), at.X, at.Y);
      // A click is a left release over the surface.
      if (*button == mbLeft && paDraw.rect().contains(e->position().toPoint())) FInput.paDrawClick();
      return true;
    }
    case QEvent::Wheel: {
      const auto* e = static_cast<QWheelEvent*>(AEvent);
      if (const std::optional<int32_t> delta = VerticalWheelDelta(*e)) {
        const TShiftState shift = ShiftStateFromQt(e->modifiers(), e->buttons());
        FInput.paDrawMouseWheel(shift, *delta, DevicePosition(e->position(), ratio));
      }
      return true;
    }
    case QEvent::FocusIn:
      FKeyboard.SyncModifiers(QGuiApplication::queryKeyboardModifiers());
      FInput.paDrawEnter();
      return false;
    case QEvent::FocusOut:
      FInput.paDrawExit();
      return false;
    // Keys go to the page, not to the window's shortcuts.
    case QEvent::ShortcutOverride:
      AEvent->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return FKeyboard.KeyEvent(*static_cast<QKeyEvent*>(AEvent), paDraw.hasFocus()).Handled;
    case QEvent::InputMethod:
      FComposer.InputMethodEvent(*static_cast<QInputMethodEvent*>(AEvent));
      AEvent->accept();
      return true;
    case QEvent::InputMethodQuery: {
      auto* e = static_cast<QInputMethodQueryEvent*>(AEvent);
      if (e->queries() & Qt::ImEnabled) e->setValue(Qt::ImEnabled, true);
      if (e->queries() & Qt::ImCursorRectangle) {
        const std::optional<QRect> rect = FCursorRectangle ? FCursorRectangle() : std::nullopt;
        e->setValue(Qt::ImCursorRectangle, rect.value_or(QRect()));
      }
      if (e->queries() & Qt::ImHints) e->setValue(Qt::ImHints, static_cast<int>(Qt::ImhNone));
      e->accept();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace lv
