#pragma once
// Where pointer input goes while a select list is open. The list is a window of its own that
// takes real X input only; a protocol click inside it would just close it. So input inside the
// list becomes X pointer actions, and everything else goes over the protocol.
#include <optional>
#include <vector>

#include "platform/cef/cef_types.h"

namespace lv {

struct TPointerAction {
  enum class TKind { Move, Press, Release, Park };
  TKind Kind = TKind::Move;
  int X = 0;  // view pixels, for Move
  int Y = 0;
  int Button = 0;  // X button number, for Press and Release
  bool operator==(const TPointerAction&) const = default;
};

struct TInputRoute {
  bool ToProtocol = false;
  std::vector<TPointerAction> Pointer;  // done before the protocol event, if any
  bool operator==(const TInputRoute&) const = default;
};

// `popup` is the open list's rectangle in view pixels, or none.
class TPopupInputRouter {
 public:
  TInputRoute Click(int x, int y, TCefMouseButtonType button, bool mouseUp, const std::optional<TCefRect>& popup);
  TInputRoute Move(int x, int y, bool mouseLeave, const std::optional<TCefRect>& popup);
  TInputRoute Wheel(int x, int y, int deltaY, const std::optional<TCefRect>& popup);
  // The list closed: a held button is let go and the pointer leaves.
  std::vector<TPointerAction> PopupHidden();
  // Neither inside the list nor holding a button there: the pointer may be parked.
  bool PointerFree() const { return !FPointerInPopup && FButtonDown == 0; }

 private:
  int FButtonDown = 0;
  bool FPointerInPopup = false;
};

}  // namespace lv
