#include "platform/cef/real/browser_ui_hold.h"

namespace lv {

TUiHoldStep TBrowserUiHold::DialogShown(bool open) {
  if (open) {
    FDialogOpen = true;
    ++FDialogGeneration;
    return {Hold(), {}};
  }
  // The browser takes its shade off the page a moment after the dialog closes, in a few
  // paints, so a repaint soon after the close can still show it.
  return {{}, TUiHoldTimer{TUiHoldTimer::TKind::DialogClosed, kDialogShadeMs, FDialogGeneration}};
}

TUiHoldStep TBrowserUiHold::PageCovered(TPageCovered::TStage stage) {
  if (stage == TPageCovered::Covered) {
    // A dead renderer closes no dialog of its own.
    if (FDialogOpen) ++FDialogGeneration;
    FDialogOpen = false;
    FPageCovered = true;
    ++FCoverGeneration;
    // Should no page of ours ever follow, the frames come back after all.
    return {Hold(), TUiHoldTimer{TUiHoldTimer::TKind::Uncover, kCoveredLimitMs, FCoverGeneration}};
  }
  if (stage == TPageCovered::Painted) return Uncover(FCoverGeneration);
  // A document that never paints (a blank one) would otherwise hold the frames until the limit.
  return {{}, TUiHoldTimer{TUiHoldTimer::TKind::Uncover, kFirstPaintWaitMs, FCoverGeneration}};
}

TUiHoldStep TBrowserUiHold::TimerDue(const TUiHoldTimer& timer) {
  if (timer.Kind == TUiHoldTimer::TKind::Uncover) return Uncover(timer.Generation);
  if (timer.Generation != FDialogGeneration) return {};
  FDialogOpen = false;
  return {Hold(), {}};
}

TUiHoldStep TBrowserUiHold::Uncover(uint64_t generation) {
  if (!FPageCovered || generation != FCoverGeneration) return {};
  FPageCovered = false;
  return {Hold(), {}};
}

}  // namespace lv
