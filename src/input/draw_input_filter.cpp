/*
 * Watches the drawing surface and, when there is one, the URL box, and turns their Qt events into
 * calls on the pointer, keyboard and input method handlers. Pointer positions are converted with
 * the device pixel ratio on the way. Returning true ends an event here, while false lets the
 * widget have it too, which is how focus changes are both reported and passed on. The handlers are
 * held by reference and must live as long as events can arrive.
 */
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
  // The watched widgets must still exist at this point, since each is called to remove the filter.
  paDraw.removeEventFilter(this);
  if (edUrl) edUrl->removeEventFilter(this);
}

bool TDrawInputFilter::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (edUrl && AWatched == edUrl) {
    if (AEvent->type() == QEvent::FocusIn) FInput.edUrlEnter();
    return false;
  }
  if (AWatched != &paDraw) return false;
  switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      return MouseEvent(*static_cast<QMouseEvent*>(AEvent));
    case QEvent::Wheel: {
      const auto* e = static_cast<QWheelEvent*>(AEvent);
      // With no delta nothing is reported, but the event is still consumed, so it does not go on
      // to a parent widget.
      if (const std::optional<int32_t> delta = VerticalWheelDelta(*e)) {
        const TShiftState shift = ShiftStateFromQt(e->modifiers(), e->buttons());
        FInput.paDrawMouseWheel(shift, *delta, DevicePosition(e->position(), paDraw.devicePixelRatioF()));
      }
      return true;
    }
    case QEvent::FocusIn:
      // Modifier keys may have changed while the focus was elsewhere, so their present state is
      // asked for before the enter handler runs.
      FKeyboard.SyncModifiers(QGuiApplication::queryKeyboardModifiers());
      FInput.paDrawEnter();
      return false;
    case QEvent::FocusOut:
      FInput.paDrawExit();
      return false;
    // Keys go to the page, not to the window's shortcuts.
    case QEvent::ShortcutOverride:
      // Once this is accepted, Qt delivers the key as an ordinary KeyPress, which reaches the case
      // below.
      AEvent->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return FKeyboard.KeyEvent(*static_cast<QKeyEvent*>(AEvent), paDraw.hasFocus()).Handled;
    case QEvent::InputMethod:
      FComposer.InputMethodEvent(*static_cast<QInputMethodEvent*>(AEvent));
      AEvent->accept();
      return true;
    case QEvent::InputMethodQuery:
      AnswerInputMethodQuery(*static_cast<QInputMethodQueryEvent*>(AEvent));
      return true;
    default:
      return false;
  }
}

bool TDrawInputFilter::MouseEvent(const QMouseEvent& AEvent) {
  const TPoint at = DevicePosition(AEvent.position(), paDraw.devicePixelRatioF());
  const TShiftState shift = ShiftStateFromQt(AEvent.modifiers(), AEvent.buttons());
  if (AEvent.type() == QEvent::MouseMove) {
    FInput.paDrawMouseMove(shift, at.X, at.Y, MessageTime(AEvent));
    return true;
  }
  const std::optional<TMouseButton> button = MouseButtonFromQt(AEvent.button());
  // A button without a counterpart is left to the widget.
  if (!button) return false;
  if (AEvent.type() == QEvent::MouseButtonRelease) {
    // The up is reported before the click. Qt sends the release to the widget that took the press
    // even when the pointer has left it, so a drag off the surface ends in an up without a click.
    FInput.paDrawMouseUp(*button, shift, at.X, at.Y);
    // A click is a left release over the surface.
    if (*button == mbLeft && paDraw.rect().contains(AEvent.position().toPoint())) FInput.paDrawClick();
    return true;
  }
  // A press; the toolkit delivers the second press of a double click as a double-click event.
  FKeyboard.SyncModifiers(AEvent.modifiers());
  FInput.paDrawMouseDown(*button, shift, at.X, at.Y, MessageTime(AEvent));
  return true;
}

void TDrawInputFilter::AnswerInputMethodQuery(QInputMethodQueryEvent& AEvent) {
  // One event can ask several things at once, so each bit is tested by itself and only what was
  // asked is answered.
  if (AEvent.queries() & Qt::ImEnabled) AEvent.setValue(Qt::ImEnabled, true);
  if (AEvent.queries() & Qt::ImCursorRectangle) {
    // Without a callback, or when it has no rectangle to give, the answer is an empty rectangle.
    const std::optional<QRect> rect = FCursorRectangle ? FCursorRectangle() : std::nullopt;
    AEvent.setValue(Qt::ImCursorRectangle, rect.value_or(QRect()));
  }
  if (AEvent.queries() & Qt::ImHints) AEvent.setValue(Qt::ImHints, static_cast<int>(Qt::ImhNone));
  AEvent.accept();
}

}  // namespace lv
