#pragma once
// The page's cursor shown over paDraw. The engine names the cursor on its own thread; the
// framework cursor the table gives is carried to the main thread and set on paDraw there. While
// paDraw is on the screen the engine is asked to follow the page's cursor at all.
#include <QObject>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "platform/cef/cef_cursor.h"
#include "platform/cef/chromium.h"

namespace lv {

// The window framework's cursor numbers.
enum TCursor : int16_t {
  crDefault = 0,
  crNone = -1,
  crArrow = -2,
  crCross = -3,
  crIBeam = -4,
  crSizeNESW = -6,
  crSizeNS = -7,
  crSizeNWSE = -8,
  crSizeWE = -9,
  crHourGlass = -11,
  crDrag = -12,
  crHSplit = -14,
  crVSplit = -15,
  crNo = -18,
  crAppStart = -19,
  crHelp = -20,
  crHandPoint = -21,
  crSizeAll = -22,
};

// paDraw's cursor for an engine cursor type.
TCursor CursorFromCefType(TCefCursorType cursorType);
// The toolkit's shape for a framework cursor; none for crDefault, which leaves paDraw without a
// cursor of its own so that the window's default arrow shows.
std::optional<Qt::CursorShape> QtCursorShape(TCursor cursor);

class TViewCursor final : public QObject {
 public:
  TViewCursor(QWidget& ApaDraw, TChromium& AChromium);
  ~TViewCursor() override;

  // Engine thread. `aResult` stays false: the engine is told the change was not handled.
  // `cursor_` and `customCursorInfo` are not used; a custom picture shows the default arrow.
  void ChromiumCursorChange(TCefCursorHandle cursor_, TCefCursorType cursorType, const TCefCursorInfo* customCursorInfo,
                            bool& aResult);

  // Main thread: paDraw's cursor as the framework's number, and setting it.
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor ACursor);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QWidget& paDraw;
  TChromium& Chromium;
  TCursor FCursor = crDefault;
};

}  // namespace lv
