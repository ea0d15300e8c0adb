#include "platform/cef/x11/window_rules.h"

#include <algorithm>
#include <cstdlib>

namespace lv {

bool TXWindowRules::PageDestroyed(TXWindowId AWindow) {
  if (AWindow != FGranted) return false;
  FGranted = 0;
  return true;
}

// The browser makes a window as large as a monitor one pixel smaller each way (a window manager
// could take it for a full-screen one); we are the window manager here, and give the page's
// window the monitor's size, which is the view's.
bool TXWindowRules::MonitorSizedLess(int AWidth, int AHeight) const {
  return FMonitorWidth > 1 && FMonitorHeight > 1 && AWidth == FMonitorWidth - 1 && AHeight == FMonitorHeight - 1;
}

TXSize TXWindowRules::MapPage(TXSize ASize, int64_t ANowMs) {
  if (MonitorSizedLess(ASize.first, ASize.second)) ASize = Monitor();
  AwaitDraw(ASize, ANowMs);
  return ASize;
}

// Other windows' moves and resizes are granted as asked. The page's window stays where it is
// (a page's moveTo) and takes only the size we asked for (not a page's resizeTo); a refusal is
// answered with its real geometry, so the browser lays the page out for that. The pixel the
// browser takes off a window as large as the monitor is given back, unless that is the size
// we asked for (while a resize makes the monitor one pixel larger than the window).
TXConfigureGrant TXWindowRules::Configure(const TXConfigureAsk& AAsk, TXWindowId AMainId, TXSize AMainSize,
                                          int64_t ANowMs) {
  constexpr unsigned long geometry = kXConfigX | kXConfigY | kXConfigWidth | kXConfigHeight;
  constexpr unsigned long size = kXConfigWidth | kXConfigHeight;
  TXConfigureGrant grant{AAsk.Mask, AAsk.Width, AAsk.Height, false};
  const bool pageWindow = IsPage(AAsk.Window, AMainId);
  // It stays below the pointer's rest.
  if (pageWindow) grant.Mask &= ~(kXConfigSibling | kXConfigStackMode);
  std::optional<TXSize> asked;  // the size we asked for, when this answers it
  if (pageWindow && AMainId) {
    grant.Mask &= ~(kXConfigX | kXConfigY);
    const bool sizeAsked = (grant.Mask & size) != 0;
    if (sizeAsked && FExpectedSize && std::abs(AAsk.Width - FExpectedSize->first) <= FExpectedSlack &&
        std::abs(AAsk.Height - FExpectedSize->second) <= FExpectedSlack) {
      asked = FExpectedSize;
      FExpectedSize.reset();
    } else if (sizeAsked && FKeptSize && TXSize(AAsk.Width, AAsk.Height) != *FKeptSize) {
      grant.Mask &= ~size;
    }
    grant.AnswerRefusal = (grant.Mask & geometry) != (AAsk.Mask & geometry);
  }
  // The browser asks one pixel less when it is told the size the monitor has already (a second
  // resize to the same size, which comes as the host's view follows a paint).
  const bool exactlyAsked = asked == TXSize(AAsk.Width, AAsk.Height);
  if (pageWindow && !exactlyAsked && (AAsk.Mask & size) == size && MonitorSizedLess(AAsk.Width, AAsk.Height)) {
    grant.Width = FMonitorWidth;
    grant.Height = FMonitorHeight;
  }
  if (asked) FKeptSize = TXSize(grant.Width, grant.Height);
  if (pageWindow && AMainId) {
    // Held from now: the window may be captured at its new size before its ConfigureNotify is read.
    const int width = (grant.Mask & kXConfigWidth) ? grant.Width : AMainSize.first;
    const int height = (grant.Mask & kXConfigHeight) ? grant.Height : AMainSize.second;
    if (width != AMainSize.first || height != AMainSize.second) AwaitDraw({width, height}, ANowMs);
  }
  return grant;
}

void TXWindowRules::ExpectResize(int AWidth, int AHeight, int ASlack) {
  FExpectedSize = TXSize(AWidth, AHeight);
  FExpectedSlack = std::max(ASlack, 1);
}

void TXWindowRules::KeepSize(std::optional<TXSize> APresent) {
  FExpectedSize.reset();
  if (APresent) FKeptSize = APresent;
}

void TXWindowRules::SetMonitor(int AWidth, int AHeight) {
  FMonitorWidth = AWidth;
  FMonitorHeight = AHeight;
}

void TXWindowRules::AwaitDraw(TXSize ASize, int64_t ANowMs) {
  FDrawn = false;
  FDrawSize = ASize;
  FDrawDeadline = ANowMs + kDrawWaitLimitMs;
}

void TXWindowRules::Drew(TXSize ASize) {
  // Drawing that reached the server before a resize is of the old size.
  if (ASize == FDrawSize) FDrawn = true;
}

int TXWindowRules::MillisecondsToDrawn(int64_t ANowMs) const {
  if (!AwaitingDraw(ANowMs)) return -1;
  return static_cast<int>(std::clamp<int64_t>(FDrawDeadline - ANowMs, 0, kDrawWaitLimitMs));
}

void TXWindowRules::ForgetDraw() {
  FDrawn = true;
  FDrawSize = {};
  FDrawDeadline = 0;
}

}  // namespace lv
