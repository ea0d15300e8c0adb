/*
 * Turns X damage on two watched windows, the page's and a popup's, into pixel buffers handed to
 * the sink. A window is adopted first, which reads its geometry, visual and depth, and then gets a
 * damage object and a region. Events update flags and geometry, and the pixels are read later,
 * when PaintMain or PaintPopup runs. Damaged says that the server reported a change, FullPending
 * that the whole window is due whatever the region holds. FRules hears of a new size of the page's
 * window and holds its paints back until the browser has drawn at it.
 */
#include "platform/cef/x11/x11_capture.h"

#include <algorithm>
#include <cstring>

#include "platform/process/posix_basics.h"

namespace lv {

std::optional<TCefRect> TXCapture::PopupRect() const {
  if (!FPopup.Id) return std::nullopt;
  return FPopup.Rect;
}

// Fails without touching AWatched when the attributes cannot be read, as when the window is gone
// by now. Visual and depth are kept because CaptureWindow creates its image from them.
bool TXCapture::Adopt(TXWatchedWindow& AWatched, Window AWindow) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(FLink.Dpy(), AWindow, &attributes)) return false;
  AWatched.Id = AWindow;
  AWatched.Rect = {attributes.x, attributes.y, attributes.width, attributes.height};
  AWatched.WindowVisual = attributes.visual;
  AWatched.Depth = attributes.depth;
  return true;
}

// Does nothing for an unknown window or one watched already, so AdoptMain and StartPainting may
// come in either order. With NonEmpty reporting the server sends one event and then stays quiet
// until the damage is subtracted. FullPending starts set because damage tells of later changes,
// not of what the window shows already.
void TXCapture::StartDamage(TXWatchedWindow& AWatched) {
  if (!AWatched.Id || AWatched.DamageId) return;
  AWatched.DamageId = XDamageCreate(FLink.Dpy(), AWatched.Id, XDamageReportNonEmpty);
  AWatched.Region = XFixesCreateRegion(FLink.Dpy(), nullptr, 0);
  AWatched.FullPending = true;
}

void TXCapture::Forget(TXWatchedWindow& AWatched, bool AWindowExists) {
  if (FLink.Usable()) {
    // The server frees a damage object together with its window, so destroying it afterwards would
    // be an X error. The region belongs to this client and has to be freed either way.
    if (AWatched.DamageId && AWindowExists) XDamageDestroy(FLink.Dpy(), AWatched.DamageId);
    if (AWatched.Region) XFixesDestroyRegion(FLink.Dpy(), AWatched.Region);
  }
  AWatched.Capture.Destroy(FLink.Dpy(), FLink.Usable());
  AWatched = TXWatchedWindow{};
}

bool TXCapture::AdoptMain(Window AWindow) {
  if (!Adopt(FMain, AWindow)) return false;
  if (FPainting) StartDamage(FMain);
  return true;
}

void TXCapture::ForgetMain(bool AWindowExists) { Forget(FMain, AWindowExists); }

void TXCapture::StartPainting() {
  FPainting = true;
  if (FLink.Usable()) StartDamage(FMain);
}

void TXCapture::Invalidate(TXSurface ASurface) {
  TXWatchedWindow& watched = ASurface == TXSurface::Main ? FMain : FPopup;
  if (watched.DamageId) watched.FullPending = true;
}

void TXCapture::ShowPopup(Window AWindow, IXDisplaySink& ASink) {
  // The old popup is hidden first, so its damage object and region are released and the sink hears
  // XPopupHidden before the next XPopupShown.
  if (FPopup.Id) HidePopup(ASink, true);
  if (!Adopt(FPopup, AWindow)) {
    FPopup = TXWatchedWindow{};
    return;
  }
  StartDamage(FPopup);
  ASink.XPopupShown(FPopup.Rect);
}

void TXCapture::HidePopup(IXDisplaySink& ASink, bool AWindowExists) {
  if (!FPopup.Id) return;
  Forget(FPopup, AWindowExists);
  ASink.XPopupHidden();
}

void TXCapture::OnConfigured(const XConfigureEvent& AEvent, IXDisplaySink& ASink) {
  const TCefRect rect{AEvent.x, AEvent.y, AEvent.width, AEvent.height};
  for (TXWatchedWindow* watched : {&FMain, &FPopup}) {
    if (!watched->Id || watched->Id != AEvent.window || watched->Rect == rect) continue;
    // A move keeps the image, since a capture reads from the window's own origin. A new size drops
    // it, and the next CaptureWindow creates one that fits.
    const bool resized = rect.width != watched->Rect.width || rect.height != watched->Rect.height;
    watched->Rect = rect;
    if (resized) {
      watched->Capture.Destroy(FLink.Dpy(), true);
      watched->FullPending = watched->DamageId != 0;
      if (watched == &FMain) FRules.AwaitDraw({rect.width, rect.height}, SteadyNowMs());
    }
    if (watched == &FMain) {
      ASink.XMainWindowChanged(rect);
    } else {
      ASink.XPopupShown(rect);
    }
  }
}

void TXCapture::OnDamage(const XDamageNotifyEvent& ADamage) {
  if (ADamage.damage == FMain.DamageId) FMain.Damaged = true;
  if (ADamage.damage == FPopup.DamageId) FPopup.Damaged = true;
}

bool TXCapture::HoldForBrowserUi(bool AHold) {
  if (AHold == FUiHeld) return false;
  FUiHeld = AHold;
  // True comes on the change from held to free alone: the calls true, true, false, false return
  // false, false, true, false.
  return !AHold;
}

// Needs the page's window to be watched. With None for both regions the server empties the damage
// without saying what it was, which also lets it report the next change.
void TXCapture::DropMainDamage() {
  XDamageSubtract(FLink.Dpy(), FMain.DamageId, None, None);
  FMain.Damaged = false;
}

// The region stays FMain's own: the caller must not destroy it, and the next paint overwrites it.
// What was moved into it has left the server's damage, so a later paint learns of it only through
// PaintMainWhole.
XserverRegion TXCapture::TakeMainDamage() {
  if (!FMain.Damaged) return 0;
  XDamageSubtract(FLink.Dpy(), FMain.DamageId, None, FMain.Region);
  FMain.Damaged = false;
  return FMain.Region;
}

bool TXCapture::CaptureWindow(TXWatchedWindow& AWatched) {
  Display* dpy = FLink.Dpy();
  // With Rect at 800 x 600 and the window already at 640 x 480, the first read fails because it
  // reaches past the window. The attributes then give 640 x 480, and the second round makes an
  // image of that size and reads again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!AWatched.Capture.Image || AWatched.Capture.Width != AWatched.Rect.width ||
        AWatched.Capture.Height != AWatched.Rect.height) {
      AWatched.Capture.Destroy(dpy, true);
      if (!AWatched.Capture.Create(dpy, AWatched.WindowVisual, AWatched.Depth, AWatched.Rect.width,
                                   AWatched.Rect.height))
        return false;
    }
    if (XShmGetImage(dpy, AWatched.Id, AWatched.Capture.Image, 0, 0, AllPlanes)) return true;
    // The window changed size before its ConfigureNotify reached us: ask it directly.
    XWindowAttributes attributes;
    if (FLink.Broken() || !XGetWindowAttributes(dpy, AWatched.Id, &attributes)) return false;
    AWatched.Rect.width = attributes.width;
    AWatched.Rect.height = attributes.height;
  }
  return false;
}

void TXCapture::PaintMain(IXDisplaySink& ASink, const std::function<bool()>& AStrayMappedDuringCapture) {
  // The damage and the flags stay as they are, so the first call after the wait still paints them.
  if (FRules.AwaitingDraw(SteadyNowMs())) return;
  PaintWindow(FMain, TXSurface::Main, ASink, &AStrayMappedDuringCapture);
}

void TXCapture::PaintPopup(IXDisplaySink& ASink) { PaintWindow(FPopup, TXSurface::Popup, ASink, nullptr); }

void TXCapture::PaintWindow(TXWatchedWindow& AWatched, TXSurface ASurface, IXDisplaySink& ASink,
                            const std::function<bool()>* AStrayMappedDuringCapture) {
  if (!AWatched.DamageId || !(AWatched.Damaged || AWatched.FullPending)) return;
  Display* dpy = FLink.Dpy();
  // Subtract before capturing: whatever changes during the capture is reported again.
  XDamageSubtract(dpy, AWatched.DamageId, None, AWatched.Region);
  int count = 0;
  XRectangle bounds;
  XRectangle* rects = XFixesFetchRegionAndBounds(dpy, AWatched.Region, &count, &bounds);
  std::vector<TCefRect> dirty;
  for (int i = 0; i < count; ++i) {
    dirty.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  }
  if (rects) XFree(rects);
  const bool full = AWatched.FullPending;
  AWatched.Damaged = false;
  AWatched.FullPending = false;
  if (FLink.Broken() || !CaptureWindow(AWatched)) return;
  // The surface is tested first because a popup passes a null function. The question comes after
  // the capture, since a window that mapped meanwhile may be in the picture.
  if (ASurface == TXSurface::Main && ((*AStrayMappedDuringCapture)() || ASink.XBrowserUiSaid())) {
    // The capture may hold the menu or a dialog's shade: drop it, and paint everything once
    // the hold ends.
    AWatched.FullPending = true;
    return;
  }
  const int width = AWatched.Capture.Width, height = AWatched.Capture.Height;
  if (full) {
    dirty.assign(1, TCefRect{0, 0, width, height});
  } else {
    // The damage may be older than the image's size. In an image 100 wide, x 90 with width 20
    // becomes 90 to 100, width 10, while x 120 becomes 100 to 100, width 0, and is erased below.
    for (auto& r : dirty) {
      const int x1 = std::clamp(r.x, 0, width), y1 = std::clamp(r.y, 0, height);
      const int x2 = std::clamp(r.x + r.width, 0, width), y2 = std::clamp(r.y + r.height, 0, height);
      r = {x1, y1, x2 - x1, y2 - y1};
    }
    std::erase_if(dirty, [](const TCefRect& r) { return r.width <= 0 || r.height <= 0; });
    if (dirty.empty()) return;
  }
  XImage* image = AWatched.Capture.Image;
  if (image->bits_per_pixel != 32) return;
  const size_t row = static_cast<size_t>(width) * 4;
  const void* pixels = image->data;
  // The sink gets rows without padding, so an image with longer rows is copied row by row. The
  // pixels lie in the image or in FRepacked, both of which are reused by later paints.
  if (static_cast<size_t>(image->bytes_per_line) != row) {
    FRepacked.resize(row * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
      std::memcpy(FRepacked.data() + row * static_cast<size_t>(y),
                  image->data + static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(y), row);
    }
    pixels = FRepacked.data();
  }
  ASink.XPaint(ASurface, dirty, pixels, width, height);
}

void TXCapture::DestroyImages() {
  FMain.Capture.Destroy(FLink.Dpy(), FLink.Usable());
  FPopup.Capture.Destroy(FLink.Dpy(), FLink.Usable());
}

}  // namespace lv
