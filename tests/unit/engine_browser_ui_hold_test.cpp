// When the frames are held for a dialog's shade or the browser's own page over the page, and
// when they come back.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "platform/cef/real/browser_ui_hold.h"

namespace lv {

// Drives the hold through scripted events and compares the step each one returns: what to show,
// which timer to set, or neither. No clock runs: timers the hold asks for are collected in a list,
// and a Fire step hands one back by its index, early, late or after it was superseded. A dialog
// and a covered page are separate reasons to hold, and the frames come back once neither is left.
// This printer makes a mismatch between two steps readable in the test's output.
void PrintTo(const TUiHoldStep& s, std::ostream* os) {
  if (s.Show) *os << "show(dialog " << s.Show->DialogOpen << ", hold " << s.Show->Hold << ") ";
  if (s.Timer)
    *os << (s.Timer->Kind == TUiHoldTimer::TKind::DialogClosed ? "dialog-closed" : "uncover") << " timer "
        << s.Timer->Milliseconds << " ms #" << s.Timer->Generation;
  if (!s.Show && !s.Timer) *os << "nothing";
}

namespace {

using THold = TUiHoldStep::THold;
// Expected where an event must leave the display alone, as when an outdated timer comes due.
const TUiHoldStep kNothing{};
TUiHoldStep Show(bool dialog, bool hold) { return {THold{dialog, hold}, {}}; }
// The generation counts the closes of a dialog, apart from the covers, so a cover's timer and a
// dialog's timer can both be number 1. A reopened dialog makes timer 1 stale, and its next close
// sets number 2.
TUiHoldStep ShadeTimer(uint64_t generation) {
  return {{}, TUiHoldTimer{TUiHoldTimer::TKind::DialogClosed, TBrowserUiHold::kDialogShadeMs, generation}};
}
TUiHoldTimer UncoverTimer(int ms, uint64_t generation) {
  return TUiHoldTimer{TUiHoldTimer::TKind::Uncover, ms, generation};
}

struct TStep {
  enum { Open, Close, Covered, Replaced, Painted, Fire } Event;
  // The index counts timers of both kinds together: with a cover first and a dialog closed after
  // it, 0 is the uncover timer and 1 the dialog's.
  int Timer = 0;  // Fire: which of the timers set so far, in order
  TUiHoldStep Expected;
};

TEST(BrowserUiHold, HoldsWhileTheBrowsersOwnIsOverThePage) {
  constexpr int kLimit = TBrowserUiHold::kCoveredLimitMs;
  constexpr int kBlank = TBrowserUiHold::kFirstPaintWaitMs;
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  };
  // Replaced sets a new timer but keeps the cover's generation: both are number 1, so whichever
  // comes due first lets go and the other then finds nothing covered. A new cover after a paint
  // gets number 2, which is why the first limit cannot end it.
  const TCase cases[] = {
      {"a dialog holds at once and lets go a shade's time after it closes",
       {{TStep::Open, 0, Show(true, true)}, {TStep::Close, 0, ShadeTimer(1)}, {TStep::Fire, 0, Show(false, false)}}},
      {"a dialog opened again within the shade's time stays held",
       {{TStep::Open, 0, Show(true, true)},
        {TStep::Close, 0, ShadeTimer(1)},
        {TStep::Open, 0, Show(true, true)},
        {TStep::Fire, 0, kNothing},
        {TStep::Close, 0, ShadeTimer(2)},
        {TStep::Fire, 1, Show(false, false)}}},
      {"a covered page holds until a page of ours paints; the limit then does nothing",
       {{TStep::Covered, 0, {THold{false, true}, UncoverTimer(kLimit, 1)}},
        {TStep::Painted, 0, Show(false, false)},
        {TStep::Painted, 0, kNothing},
        {TStep::Fire, 0, kNothing}}},
      {"with no page of ours following, the limit lets go",
       {{TStep::Covered, 0, {THold{false, true}, UncoverTimer(kLimit, 1)}}, {TStep::Fire, 0, Show(false, false)}}},
      {"a replacing document that never paints lets go a moment later",
       {{TStep::Covered, 0, {THold{false, true}, UncoverTimer(kLimit, 1)}},
        {TStep::Replaced, 0, {{}, UncoverTimer(kBlank, 1)}},
        {TStep::Fire, 1, Show(false, false)},
        {TStep::Fire, 0, kNothing}}},
      {"a second cover outlives the first one's limit",
       {{TStep::Covered, 0, {THold{false, true}, UncoverTimer(kLimit, 1)}},
        {TStep::Painted, 0, Show(false, false)},
        {TStep::Covered, 0, {THold{false, true}, UncoverTimer(kLimit, 2)}},
        {TStep::Fire, 0, kNothing},
        {TStep::Fire, 1, Show(false, false)}}},
      {"a renderer dying under an open dialog ends the dialog: its late close lets nothing go",
       {{TStep::Open, 0, Show(true, true)},
        {TStep::Close, 0, ShadeTimer(1)},
        {TStep::Covered, 0, {THold{false, true}, UncoverTimer(kLimit, 1)}},
        {TStep::Fire, 0, kNothing},
        {TStep::Painted, 0, Show(false, false)}}},
      {"a dialog over a covered page: the cover still holds once the dialog is gone",
       {{TStep::Covered, 0, {THold{false, true}, UncoverTimer(kLimit, 1)}},
        {TStep::Open, 0, Show(true, true)},
        {TStep::Close, 0, ShadeTimer(1)},
        {TStep::Fire, 1, Show(false, true)},
        {TStep::Painted, 0, Show(false, false)}}},
      {"a paint with nothing covered changes nothing", {{TStep::Painted, 0, kNothing}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new hold for each case starts the generations at 1 again, as the expected timers assume.
    TBrowserUiHold hold;
    std::vector<TUiHoldTimer> timers;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& step = c.Steps[i];
      TUiHoldStep got;
      switch (step.Event) {
        case TStep::Open:
        case TStep::Close:
          got = hold.DialogShown(step.Event == TStep::Open);
          break;
        case TStep::Covered:
          got = hold.PageCovered(TPageCovered::Covered);
          break;
        case TStep::Replaced:
          got = hold.PageCovered(TPageCovered::Replaced);
          break;
        case TStep::Painted:
          got = hold.PageCovered(TPageCovered::Painted);
          break;
        case TStep::Fire:
          // A script naming a timer that was never set must stop here, before the index reads past
          // the list.
          ASSERT_LT(static_cast<size_t>(step.Timer), timers.size()) << "step " << i;
          got = hold.TimerDue(timers[static_cast<size_t>(step.Timer)]);
          break;
      }
      // The hold gets back the very timer it returned, not one built from the table. Timers stay
      // in the list after firing, so later indexes do not shift.
      if (got.Timer) timers.push_back(*got.Timer);
      EXPECT_EQ(got, step.Expected) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace lv
