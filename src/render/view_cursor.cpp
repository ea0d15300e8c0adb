/*
 * Turns the cursor type the engine reports into paDraw's Qt cursor through two tables, with the
 * framework's number in between. ChromiumCursorChange applies the first table on the engine's
 * thread and posts the number; SetCursor then keeps it in FCursor and applies the second on the
 * main thread. Separately, an event filter on paDraw switches the engine's cursor tracking with
 * the panel's Show and Hide events.
 */
#include "render/view_cursor.h"

#include <QEvent>

#include "platform/ui/application.h"

namespace lv {

TCursor CursorFromCefType(TCefCursorType cursorType) {
  switch (cursorType) {
    case CT_POINTER:
      return crArrow;
    case CT_CROSS:
      return crCross;
    case CT_HAND:
      return crHandPoint;
    case CT_IBEAM:
      return crIBeam;
    case CT_WAIT:
      return crHourGlass;
    case CT_HELP:
      return crHelp;
    // Opposite edges share one two-way shape: CT_EASTRESIZE and CT_WESTRESIZE both give crSizeWE,
    // which QtCursorShape turns into Qt::SizeHorCursor.
    case CT_EASTRESIZE:
    case CT_WESTRESIZE:
    case CT_EASTWESTRESIZE:
      return crSizeWE;
    case CT_NORTHRESIZE:
    case CT_SOUTHRESIZE:
    case CT_NORTHSOUTHRESIZE:
      return crSizeNS;
    case CT_NORTHEASTRESIZE:
    case CT_SOUTHWESTRESIZE:
    case CT_NORTHEASTSOUTHWESTRESIZE:
      return crSizeNESW;
    case CT_NORTHWESTRESIZE:
    case CT_SOUTHEASTRESIZE:
    case CT_NORTHWESTSOUTHEASTRESIZE:
      return crSizeNWSE;
    case CT_COLUMNRESIZE:
      return crHSplit;
    case CT_ROWRESIZE:
      return crVSplit;
    case CT_MOVE:
      return crSizeAll;
    case CT_PROGRESS:
      return crAppStart;
    case CT_NODROP:
    case CT_NOTALLOWED:
      return crNo;
    case CT_NONE:
      return crNone;
    case CT_GRAB:
    case CT_GRABBING:
      return crDrag;
    default:
      return crDefault;
  }
}

std::optional<Qt::CursorShape> QtCursorShape(TCursor cursor) {
  switch (cursor) {
    case crDefault:
      return std::nullopt;
    case crNone:
      return Qt::BlankCursor;
    case crArrow:
      return Qt::ArrowCursor;
    case crCross:
      return Qt::CrossCursor;
    case crIBeam:
      return Qt::IBeamCursor;
    case crSizeNESW:
      return Qt::SizeBDiagCursor;
    case crSizeNS:
      return Qt::SizeVerCursor;
    case crSizeNWSE:
      return Qt::SizeFDiagCursor;
    case crSizeWE:
      return Qt::SizeHorCursor;
    case crHourGlass:
      return Qt::WaitCursor;
    case crDrag:
      return Qt::DragMoveCursor;
    case crHSplit:
      return Qt::SplitHCursor;
    case crVSplit:
      return Qt::SplitVCursor;
    case crNo:
      return Qt::ForbiddenCursor;
    case crAppStart:
      return Qt::BusyCursor;
    case crHelp:
      return Qt::WhatsThisCursor;
    case crHandPoint:
      return Qt::PointingHandCursor;
    case crSizeAll:
      return Qt::SizeAllCursor;
  }
  // Reached by a number without an enumerator, such as -5, which the enum's int16_t can hold; it
  // is treated like crDefault.
  return std::nullopt;
}

TViewCursor::TViewCursor(QWidget& ApaDraw, TChromium& AChromium) : paDraw(ApaDraw), Chromium(AChromium) {
  paDraw.installEventFilter(this);
  // A panel already visible has had its Show event before the filter was there, so tracking must
  // start here.
  if (paDraw.isVisible()) Chromium.SetCursorTracking(true);
}

// Uses paDraw, so the panel must outlive this object.
TViewCursor::~TViewCursor() { paDraw.removeEventFilter(this); }

void TViewCursor::ChromiumCursorChange(TCefCursorHandle, TCefCursorType cursorType, const TCefCursorInfo*,
                                       bool& aResult) {
  const TCursor cursor = CursorFromCefType(cursorType);
  // The number is captured by value, so the posted step needs none of the engine's arguments after
  // this call returns.
  PostToMainThread(this, [this, cursor] { SetCursor(cursor); });
  aResult = false;
}

void TViewCursor::SetCursor(TCursor ACursor) {
  FCursor = ACursor;
  if (const std::optional<Qt::CursorShape> shape = QtCursorShape(ACursor)) {
    paDraw.setCursor(*shape);
  } else {
    paDraw.unsetCursor();
  }
}

bool TViewCursor::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == &paDraw && (AEvent->type() == QEvent::Show || AEvent->type() == QEvent::Hide))
    Chromium.SetCursorTracking(AEvent->type() == QEvent::Show);
  // False lets the event go on to paDraw; true would swallow its Show and Hide.
  return false;
}

}  // namespace lv
