/*
 * Carries out the sizer's actions in the order given. A window resize is asynchronous: it may
 * first ask the browser for the window id, and its fallback feeds the sizer's next actions back
 * into Apply.
 */
#include "platform/cef/real/view_applier.h"

#include <cstdio>

namespace lv {

void TViewApplier::Apply(const std::vector<TViewAction>& actions) {
  for (const TViewAction& action : actions) {
    switch (action.Kind) {
      case TViewAction::TKind::SizeScreen:
        ResizeScreen(action.Width, action.Height);
        break;
      case TViewAction::TKind::ResizeWindow:
        ResizeWindow(action);
        break;
      case TViewAction::TKind::KeepMainSize:
        FScreen.KeepMainSize();
        break;
      case TViewAction::TKind::InvalidateMain:
        FScreen.InvalidateMain();
        break;
      case TViewAction::TKind::StartPainting:
        FScreen.StartPainting();
        break;
    }
  }
}

void TViewApplier::ResizeScreen(int width, int height) {
  if (FScreen.Broken()) return;
  if (const TResult<> sized = FScreen.SizeScreen(width, height); !sized)
    std::fprintf(stderr, "lanternview: the page's screen stays as it was: %s\n", ToString(sized.Error()).c_str());
}

void TViewApplier::ResizeWindow(const TViewAction& resize) {
  // The serial is captured by value, so a late fallback for a superseded resize yields no actions.
  auto fallback = [this, serial = resize.Serial] { Apply(FSizer.ResizeFallback(serial)); };
  WithWindowId([this, resize, fallback](int windowId) {
    if (!windowId) {
      fallback();
      return;
    }
    // Set before the browser is asked, so the screen already knows the expected size when the
    // window changes.
    FScreen.ExpectMainResize(resize.Width, resize.Height, resize.Slack);
    FSession.SetWindowSize(windowId, resize.BoundsWidth, resize.BoundsHeight,
                           [this, fallback] { FAfter(kResizeFallbackMs, fallback); });
  });
}

void TViewApplier::WithWindowId(std::function<void(int)> then) {
  if (FAttach.WindowId()) {
    then(FAttach.WindowId());
    return;
  }
  // A failed lookup leaves the id 0, which sends ResizeWindow straight to its fallback; the next
  // resize asks again.
  FSession.GetWindowForTarget(FAttach.TargetId(), [this, then](std::optional<int> windowId) {
    if (windowId) FAttach.SetWindowId(*windowId);
    then(FAttach.WindowId());
  });
}

}  // namespace lv
