#pragma once
// The browser's windows that never belong in a frame: its context menu (closed with a click
// outside it), tooltips and new browser windows (taken off the screen), and interface no rule
// names (held out, asked to close and named once), with the holds on the page's frames while
// any of them may be on the screen or its pixels linger there. This header brings Xlib: include
// it after the other headers.
#include <cstdint>
#include <map>
#include <set>

#include "platform/cef/x11/window_kind.h"
#include "platform/cef/x11/window_rules.h"
#include "platform/cef/x11/x11_capture.h"
#include "platform/cef/x11/x11_display.h"
#include "platform/cef/x11/x11_link.h"
#include "platform/cef/x11/x11_pointer.h"

namespace lv {

class TXStrayWindows {
 public:
  TXStrayWindows(TXLink& ALink, const TXWindowRules& ARules, TXCapture& ACapture, TXPointer& APointer)
      : FLink(ALink), FRules(ARules), FCapture(ACapture), FPointer(APointer) {}
  TXStrayWindows(const TXStrayWindows&) = delete;
  TXStrayWindows& operator=(const TXStrayWindows&) = delete;

  TXWindowKind Classify(Window AWindow, bool AOverrideRedirect) const;
  // An override-redirect window was created on the root.
  void WatchProperties(Window AWindow);

  bool HasMenu() const { return !FMenus.empty(); }
  void AddMenu(Window AWindow);
  void CloseMenus();
  // A tooltip, or a managed window that is not the page's.
  void TakeOffScreen(Window AWindow);
  // A window of the browser's no rule names, mapped or asking to map.
  void HoldInterface(Window AWindow, bool AMapped, IXDisplaySink& ASink);
  void OnUnmapped(Window AWindow, bool ADestroyed);
  void AskDialogs(IXDisplaySink& ASink);
  // A dialog of the page's is open and answered over the protocol.
  void SetPageDialogOpen(bool AOpen) { FPageDialogOpen = AOpen; }

  // Frames of the page's window wait until the browser has repainted `AScreenRect`.
  void ShadowOf(const TCefRect& AScreenRect);
  void WearShadow();
  // The page's frames are held (the browser's own hold for its interface aside).
  bool Holding() const;
  bool StrayMappedDuringCapture();
  // -1 when nothing waits; see TXDisplay::MillisecondsToHoldEnd.
  int MillisecondsToHoldEnd(bool APainting, int64_t ANowMs) const;

 private:
  struct TDialog {
    int64_t HoldEnd = 0;
    int64_t NextAsk = 0;
  };

  void AskToClose(Window AWindow);
  void NameOnce(Window AWindow, IXDisplaySink& ASink);
  void DialogGone(Window AWindow);
  bool DialogHolds() const;

  TXLink& FLink;
  const TXWindowRules& FRules;
  TXCapture& FCapture;
  TXPointer& FPointer;
  // Context menus still mapped, and windows we unmapped (tooltips, new browser windows) but have
  // not seen go yet, with their screen rectangles.
  std::map<Window, TCefRect> FMenus;
  std::map<Window, TCefRect> FWindows;
  // Browser interface asking to map (a dialog): never mapped, asked to close, and the page's
  // frames held meanwhile, as the browser may shade the page under it; with the hold's end.
  std::map<Window, TDialog> FDialogs;
  int64_t FDialogShadeEnd = 0;
  // A dialog of the page's is open and being answered over the protocol: its window is no stray.
  bool FPageDialogOpen = false;
  bool FDialogShadowPending = false;  // the whole page is to be repainted once the hold ends
  // Interface windows already named in the log.
  std::set<Window> FNamed;
  // What a closed menu covered of the main window (window pixels) and the browser has not
  // repainted yet: the screen there still shows the menu.
  XserverRegion FMenuShadow = 0;
  int64_t FMenuShadowDeadline = 0;
};

}  // namespace lv
