/*
 * Splits mouse input between the X pointer and the protocol while a list is open. The caller
 * passes the list's rectangle with each event; the router itself remembers only the button held
 * and whether the pointer was sent into the list. A press inside captures later moves until its
 * release, and PopupHidden ends both states when the list goes.
 */
#include "platform/cef/real/popup_input.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace lv {

namespace {

using TKind = TPointerAction::TKind;

// The right and bottom edges are outside: x 10 with width 5 covers 10 to 14.
bool Inside(const std::optional<TCefRect>& rect, int x, int y) {
  return rect && x >= rect->x && y >= rect->y && x < rect->x + rect->width && y < rect->y + rect->height;
}

int XButton(TCefMouseButtonType button) {
  switch (button) {
    case MBT_LEFT:
      return 1;
    case MBT_MIDDLE:
      return 2;
    case MBT_RIGHT:
      return 3;
  }
  return 1;
}

TPointerAction MoveTo(int x, int y) { return {TKind::Move, x, y, 0}; }
TPointerAction Press(int button) { return {TKind::Press, 0, 0, button}; }
TPointerAction Release(int button) { return {TKind::Release, 0, 0, button}; }
TPointerAction Park() { return {TKind::Park, 0, 0, 0}; }

}  // namespace

TInputRoute TPopupInputRouter::Click(int x, int y, TCefMouseButtonType button, bool mouseUp,
                                     const std::optional<TCefRect>& popup) {
  if (!mouseUp && Inside(popup, x, y)) {
    FButtonDown = XButton(button);
    FPointerInPopup = true;
    return {false, {MoveTo(x, y), Press(FButtonDown)}};
  }
  // The release goes where the press went, even when the list has closed or moved meanwhile.
  if (mouseUp && FButtonDown) return {false, {MoveTo(x, y), Release(std::exchange(FButtonDown, 0))}};
  // Presses outside the list come here, and so do releases with no press held in it.
  return {true, {}};
}

TInputRoute TPopupInputRouter::Move(int x, int y, bool mouseLeave, const std::optional<TCefRect>& popup) {
  // While a button is held, even a move outside or a leave stays with the X pointer, so a drag is
  // not split.
  if (FButtonDown || (!mouseLeave && Inside(popup, x, y))) {
    FPointerInPopup = true;
    return {false, {MoveTo(x, y)}};
  }
  TInputRoute route{true, {}};
  // Only the first move outside parks the pointer; later ones go to the protocol alone.
  if (std::exchange(FPointerInPopup, false)) route.Pointer.push_back(Park());
  return route;
}

TInputRoute TPopupInputRouter::Wheel(int x, int y, int deltaY, const std::optional<TCefRect>& popup) {
  if (!Inside(popup, x, y)) return {true, {}};
  // The list scrolls only vertically; a sideways turn inside it goes nowhere.
  if (deltaY == 0) return {false, {}};
  FPointerInPopup = true;
  TInputRoute route{false, {MoveTo(x, y)}};
  const int button = deltaY > 0 ? 4 : 5;  // X wheel buttons: 4 up, 5 down
  // A delta of 360 gives three notches; 40 divides to 0 and still gives one.
  for (int notches = std::max(1, std::abs(deltaY) / 120); notches > 0; --notches) {
    route.Pointer.push_back(Press(button));
    route.Pointer.push_back(Release(button));
  }
  return route;
}

std::vector<TPointerAction> TPopupInputRouter::PopupHidden() {
  std::vector<TPointerAction> actions;
  // Released before parking, so the pointer does not leave with the button down.
  if (FButtonDown) actions.push_back(Release(std::exchange(FButtonDown, 0)));
  if (std::exchange(FPointerInPopup, false)) actions.push_back(Park());
  return actions;
}

}  // namespace lv
