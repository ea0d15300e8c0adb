#pragma once
// Routes the drawing surface's toolkit events to the input handlers, so the window needs one line
// to wire local input. Installed on paDraw (and, for its focus, the URL box) rather than on the
// application: key events reach paDraw only while it has the keyboard focus, and an
// application-wide filter would see a propagating event once per widget it passes.
#include <QInputMethodQueryEvent>
#include <QMouseEvent>
#include <QObject>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

#include "input/ime_composer.h"
#include "input/keyboard_input.h"
#include "input/local_input.h"

namespace lv {

class TDrawInputFilter final : public QObject {
 public:
  // ACursorRectangle answers the input method's cursor question in paDraw's widget coordinates
  // (for example ImeCursorRect over the stored bounds, divided by the device pixel ratio).
  TDrawInputFilter(QWidget& ApaDraw, QWidget* AedUrl, TLocalInput& AInput, TKeyboardInput& AKeyboard,
                   TImeComposer& AComposer, std::function<std::optional<QRect>()> ACursorRectangle = {});
  ~TDrawInputFilter() override;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  // Presses, double clicks, moves and releases over paDraw; true when the event was used.
  bool MouseEvent(const QMouseEvent& AEvent);
  void AnswerInputMethodQuery(QInputMethodQueryEvent& AEvent);

  QWidget& paDraw;
  QWidget* edUrl;
  TLocalInput& FInput;
  TKeyboardInput& FKeyboard;
  TImeComposer& FComposer;
  std::function<std::optional<QRect>()> FCursorRectangle;
};

}  // namespace lv
