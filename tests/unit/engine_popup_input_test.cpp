// Which pointer input goes by X into an open select list and which goes over the protocol.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "platform/cef/real/popup_input.h"

namespace lv {

// Plays sequences of pointer events into a router and compares, step by step, whether the event
// goes over the protocol and which X pointer actions come first. The steps of a case share one
// router because a route depends on what went before: a button pressed in the list, or a pointer
// still standing there. The list's rectangle is passed in with each event, while its closing is an
// event of its own. The PrintTo overloads stand in the namespace of the types they print, where
// GoogleTest finds them by argument lookup, so a failed comparison shows readable routes.
void PrintTo(const TPointerAction& a, std::ostream* os) {
  // Indexed by the numeric value of Kind, so the order must follow that of the enumerators.
  static const char* const kinds[] = {"move", "press", "release", "park"};
  *os << kinds[static_cast<int>(a.Kind)] << "(" << a.X << "," << a.Y << " b" << a.Button << ")";
}

void PrintTo(const TInputRoute& r, std::ostream* os) {
  *os << (r.ToProtocol ? "protocol" : "no protocol") << " after [";
  // The comma operator keeps the separator inside the loop body, which has no braces.
  for (const auto& a : r.Pointer) PrintTo(a, os), *os << " ";
  *os << "]";
}

namespace {

using TKind = TPointerAction::TKind;

// The open list: 100..149 across, 200..279 down, in view pixels.
const std::optional<TCefRect> kList = TCefRect{100, 200, 50, 80};
const std::optional<TCefRect> kNoList;

struct TStep {
  enum { Down, Up, Move, Leave, Wheel, Hide } Event;
  int X = 0;
  int Y = 0;
  int Extra = 0;  // the button for Down and Up, deltaY for Wheel
  // Set per step, as a list can close between a press and its release. Hide does not look at it.
  bool ListOpen = true;
  TInputRoute Expected;
};

const TInputRoute kProtocol{true, {}};
// Swallowed: neither the protocol nor X gets anything, as for a wheel event with delta 0 over the
// list.
const TInputRoute kNowhere{false, {}};
TPointerAction MoveTo(int x, int y) { return {TKind::Move, x, y, 0}; }
// Presses and releases carry no position; the router places the pointer with a move before them,
// so a click at 110,210 is a move there and then a press at 0,0.
TPointerAction Press(int b) { return {TKind::Press, 0, 0, b}; }
TPointerAction Release(int b) { return {TKind::Release, 0, 0, b}; }
const TPointerAction kPark{TKind::Park, 0, 0, 0};

TInputRoute Apply(TPopupInputRouter& router, const TStep& step) {
  // Both operands are named constants of the same type, so the reference binds to one of them and
  // no temporary is made.
  const auto& list = step.ListOpen ? kList : kNoList;
  switch (step.Event) {
    case TStep::Down:
    case TStep::Up:
      return router.Click(step.X, step.Y, static_cast<TCefMouseButtonType>(step.Extra), step.Event == TStep::Up,
                          list);
    case TStep::Move:
    case TStep::Leave:
      return router.Move(step.X, step.Y, step.Event == TStep::Leave, list);
    case TStep::Wheel:
      return router.Wheel(step.X, step.Y, step.Extra, list);
    case TStep::Hide:
      // PopupHidden returns bare pointer actions. They are wrapped in a route that sends nothing
      // to the protocol, so this step compares like the others.
      return {false, router.PopupHidden()};
  }
  return {};
}

TEST(PopupInput, RoutesEachEventByWhereItFallsAndWhatWentBefore) {
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    // Whether the router has no more hold on the X pointer after the last step. It stays false
    // after a click in the list, even once the button is up, and after a release at 10,10 with the
    // list closed, because no park followed; parking makes it true.
    bool PointerFreeAfter;
  };
  // Wheel deltas become whole notches: 240 / 120 is two press and release pairs of button 4, and
  // -60, half a notch, still gives one pair of button 5. The list covers 50 pixels from 100, so x
  // = 149 is inside and 150 is not. A held button is released before the pointer is parked, and
  // its real release then goes over the protocol.
  const TCase cases[] = {
      {"a click in the list is an X click, release included",
       {{TStep::Down, 110, 210, MBT_LEFT, true, {false, {MoveTo(110, 210), Press(1)}}},
        {TStep::Up, 110, 210, MBT_LEFT, true, {false, {MoveTo(110, 210), Release(1)}}}},
       false},
      {"the right button is X button 3",
       {{TStep::Down, 149, 279, MBT_RIGHT, true, {false, {MoveTo(149, 279), Press(3)}}}},
       false},
      {"the release follows the press by X after the list closed",
       {{TStep::Down, 120, 220, MBT_MIDDLE, true, {false, {MoveTo(120, 220), Press(2)}}},
        {TStep::Up, 10, 10, MBT_MIDDLE, false, {false, {MoveTo(10, 10), Release(2)}}},
        {TStep::Down, 10, 10, MBT_LEFT, false, kProtocol}},
       false},
      {"the list's right and bottom edges are outside it",
       {{TStep::Down, 150, 210, MBT_LEFT, true, kProtocol}, {TStep::Down, 110, 280, MBT_LEFT, true, kProtocol}},
       true},
      {"without a list everything goes over the protocol",
       {{TStep::Down, 110, 210, MBT_LEFT, false, kProtocol},
        {TStep::Move, 110, 210, 0, false, kProtocol},
        {TStep::Wheel, 110, 210, 120, false, kProtocol}},
       true},
      {"the pointer is parked once on leaving the list",
       {{TStep::Move, 110, 210, 0, true, {false, {MoveTo(110, 210)}}},
        {TStep::Move, 90, 210, 0, true, {true, {kPark}}},
        {TStep::Move, 80, 210, 0, true, kProtocol}},
       true},
      {"a drag from the list stays with X outside it",
       {{TStep::Down, 110, 210, MBT_LEFT, true, {false, {MoveTo(110, 210), Press(1)}}},
        {TStep::Move, 300, 400, 0, true, {false, {MoveTo(300, 400)}}}},
       false},
      {"leaving the view over the list is a protocol leave",
       {{TStep::Leave, 110, 210, 0, true, kProtocol}},
       true},
      {"the wheel in the list turns X buttons 4 and 5, a notch per 120",
       {{TStep::Wheel, 110, 210, 240, true,
         {false, {MoveTo(110, 210), Press(4), Release(4), Press(4), Release(4)}}},
        {TStep::Wheel, 110, 210, -60, true, {false, {MoveTo(110, 210), Press(5), Release(5)}}},
        {TStep::Wheel, 110, 210, 0, true, kNowhere},
        {TStep::Wheel, 10, 10, 120, true, kProtocol}},
       false},
      {"closing the list lets go of a held button, then parks",
       {{TStep::Down, 110, 210, MBT_LEFT, true, {false, {MoveTo(110, 210), Press(1)}}},
        {TStep::Hide, 0, 0, 0, false, {false, {Release(1), kPark}}},
        {TStep::Up, 110, 210, MBT_LEFT, false, kProtocol}},
       true},
      {"closing the list with the pointer away from it does nothing",
       {{TStep::Hide, 0, 0, 0, false, kNowhere}},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new router per case, so no held button or unparked pointer leaks into the next one.
    TPopupInputRouter router;
    for (size_t i = 0; i < c.Steps.size(); ++i)
      EXPECT_EQ(Apply(router, c.Steps[i]), c.Steps[i].Expected) << "step " << i;
    EXPECT_EQ(router.PointerFree(), c.PointerFreeAfter);
  }
}

}  // namespace
}  // namespace lv
