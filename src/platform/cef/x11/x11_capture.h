#pragma once
// Damage and capture: the page's window and the popup list's window, each watched with XDamage
// and read through an MIT-SHM image, painted to the sink as they change; and the hold while the
// browser draws its own interface over the page. This header brings Xlib: include it after the
// other headers.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/cef/x11/window_rules.h"
#include "platform/cef/x11/x11_display.h"
#include "platform/cef/x11/x11_link.h"
#include "platform/cef/x11/x11_shm_image.h"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace lv {

struct TXWatchedWindow {
  Window Id = 0;
  TCefRect Rect;  // screen pixels
  Visual* WindowVisual = nullptr;
  int Depth = 0;
  Damage DamageId = 0;
  XserverRegion Region = 0;
  TShmImage Capture;
  bool Damaged = false;
  bool FullPending = false;
};

class TXCapture {
 public:
  // `ARules` says whether the page's window is still waiting for the browser's drawing, and is
  // told when it changes size.
  TXCapture(TXLink& ALink, TXWindowRules& ARules) : FLink(ALink), FRules(ARules) {}
  TXCapture(const TXCapture&) = delete;
  TXCapture& operator=(const TXCapture&) = delete;

  Window MainId() const { return FMain.Id; }
  const TCefRect& MainRect() const { return FMain.Rect; }
  // The page's window is watched for damage (painting has started and the window is known).
  bool MainWatched() const { return FMain.DamageId != 0; }
  Window PopupId() const { return FPopup.Id; }
  std::optional<TCefRect> PopupRect() const;
  bool Painting() const { return FPainting; }

  // The page's window mapped; damage is watched at once when painting has started.
  bool AdoptMain(Window AWindow);
  void ForgetMain(bool AWindowExists);
  void StartPainting();
  void Invalidate(TXSurface ASurface);
  void ShowPopup(Window AWindow, IXDisplaySink& ASink);
  void HidePopup(IXDisplaySink& ASink, bool AWindowExists);
  void OnConfigured(const XConfigureEvent& AEvent, IXDisplaySink& ASink);
  void OnDamage(const XDamageNotifyEvent& ADamage);

  // True when this releases the hold: what was drawn over the page must be repainted first.
  bool HoldForBrowserUi(bool AHold);
  bool UiHeld() const { return FUiHeld; }

  // For the wait until what lay over the page is repainted: what was damaged so far is dropped,
  // or taken (into the region returned, 0 when nothing was damaged since).
  void DropMainDamage();
  XserverRegion TakeMainDamage();
  void PaintMainWhole() { FMain.FullPending = FMain.DamageId != 0; }

  // Captures the page's window when it changed, unless the browser has yet to draw at its size;
  // the capture is dropped when `AStrayMappedDuringCapture` says a stray window could be in it.
  void PaintMain(IXDisplaySink& ASink, const std::function<bool()>& AStrayMappedDuringCapture);
  void PaintPopup(IXDisplaySink& ASink);
  // The images go with the connection.
  void DestroyImages();

 private:
  bool Adopt(TXWatchedWindow& AWatched, Window AWindow);
  void StartDamage(TXWatchedWindow& AWatched);
  void Forget(TXWatchedWindow& AWatched, bool AWindowExists);
  bool CaptureWindow(TXWatchedWindow& AWatched);
  void PaintWindow(TXWatchedWindow& AWatched, TXSurface ASurface, IXDisplaySink& ASink,
                   const std::function<bool()>* AStrayMappedDuringCapture);

  TXLink& FLink;
  TXWindowRules& FRules;
  bool FPainting = false;
  TXWatchedWindow FMain;
  TXWatchedWindow FPopup;
  bool FUiHeld = false;
  std::vector<uint8_t> FRepacked;
};

}  // namespace lv
