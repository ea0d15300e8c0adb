/*
 * Builds the frames for FSendFrame from the engine's paints and keeps the engine's view size in
 * step with paDraw. ChromiumPaint copies a paint into paDraw's buffer, lays an open popup over it
 * and sends the result, or sends a view paint straight from the engine's buffer. DoResize starts a
 * wait for the engine's new size, and a view paint drawn while the buffer is held ends it.
 * FResizeCS guards the resize flags and popup state that the threads share.
 */
#include "render/view_renderer.h"

#include "platform/cef/units.h"
#include "render/paint_copy.h"

namespace lv {

TViewRenderer::TViewRenderer(TBufferPanel& aPaDraw, TChromium& chromium, TSendFrame sendFrame,
                             TPostPendingResize postPendingResize)
    : paDraw(aPaDraw),
      Chromium(chromium),
      FSendFrame(std::move(sendFrame)),
      FPostPendingResize(std::move(postPendingResize)) {}

void TViewRenderer::ChromiumPaint(TCefPaintElementType kind, std::span<const TCefRect> dirtyRects,
                                  const void* buffer, int width, int height) {
  // Held until the frame is sent, callbacks included. std::mutex is not recursive, so
  // FPostPendingResize must post DoResize rather than call it, and FSendFrame must not call a
  // method here that takes this lock.
  std::lock_guard resizeLock(FResizeCS);
  bool forced = false;
  const auto* source = static_cast<const uint8_t*>(buffer);
  // A copy of 8 MB per frame at 1920 x 1080 saved; the engine's rows lie top-down.
  const bool direct = FFramesOnly && kind == PET_VIEW && !FShowPopup && source && width > 0 && height > 0;
  if (direct) FViewStale = true;
  const TCefRect whole{0, 0, width, height};
  // A view paint names its own damage; a popup paint changes the view where the list lies.
  std::span<const TCefRect> changed = kind == PET_VIEW ? dirtyRects : std::span<const TCefRect>();
  bool popupLaid = false;
  if (paDraw.BeginBufferDraw()) {
    TPaintTarget target;
    bool holdFrame = false;
    try {
      if (kind == PET_POPUP) {
        if (!FPopupBitmap || FPopupBitmap->Width() != width || FPopupBitmap->Height() != height)
          FPopupBitmap.emplace(width, height);
        target = {FPopupBitmap->Bits(), FPopupBitmap->Width(), FPopupBitmap->Height(),
                  FPopupBitmap->ScanlineSize()};
      } else {
        forced = paDraw.UpdateBufferDimensions(width, height);
        if (!forced) forced = !paDraw.BufferIsResized(false);
        target = {paDraw.BufferBits(), paDraw.BufferWidth(), paDraw.BufferHeight(), paDraw.ScanlineSize()};
      }
      if (target.Base && !direct) {
        // The dirty rectangles leave out what earlier direct paints changed, so the first copy
        // after them must take the whole view.
        const bool catchUp = kind == PET_VIEW && FViewStale;
        CopyDirtyRects(target, catchUp ? std::span(&whole, 1) : dirtyRects, source, width, height);
        if (catchUp) {
          FViewStale = false;
          changed = std::span(&whole, 1);
        }
        if (FViewStale) {
          // A popup cannot be laid over a view buffer that lags: the view's next paint, asked
          // for below, brings the buffer up to date and carries the popup.
          holdFrame = true;
        } else if (FShowPopup && FPopupBitmap) {
          paDraw.BufferDraw(FPopupRect.Left, FPopupRect.Top, *FPopupBitmap);
          popupLaid = true;
        }
      }
    } catch (...) {
      paDraw.EndBufferDraw();
      throw;
    }
    paDraw.EndBufferDraw();
    // Without a window, repainting the panel would only wake the main thread once per frame.
    if (!FFramesOnly) paDraw.InvalidatePanel();
    if (kind == PET_VIEW) {
      // A size change during the wait only set FPendingResize, so it is acted on now. The posted
      // DoResize needs FResizeCS and so finds both flags cleared.
      if (forced || FPendingResize) FPostPendingResize();
      FResizing = false;
      FPendingResize = false;
    }
    if (holdFrame) {
      Chromium.Invalidate(PET_VIEW);
      return;
    }
  }
  if (direct) {
    // Top-down rows are sent bottom row first through a negative step: at 4 x 3 pixels a row is 16
    // bytes, the bottom one starts at byte 32 and the step is -16.
    const ptrdiff_t row = static_cast<ptrdiff_t>(width) * 4;
    FSendFrame(source + row * (height - 1), -row, width, height, Changed(changed, false));
    return;
  }
  if (FViewStale) {
    // The buffer could not be taken, and what it holds is older than frames already sent.
    Chromium.Invalidate(PET_VIEW);
    return;
  }
  const TBitmap32& view = paDraw.Buffer();
  FSendFrame(view.Bits(), view.ScanlineSize(), view.Width(), view.Height(), Changed(changed, popupLaid));
}

// Call once per frame sent, as it records the popup's place in FPopupInFrame for the next call.
// The span points into FChanged and holds only until then.
std::span<const TCefRect> TViewRenderer::Changed(std::span<const TCefRect> rects, bool popupLaid) {
  FChanged.assign(rects.begin(), rects.end());
  std::optional<TCefRect> popup;
  if (popupLaid)
    popup = TCefRect{FPopupRect.Left, FPopupRect.Top, FPopupRect.Right - FPopupRect.Left + 1,
                     FPopupRect.Bottom - FPopupRect.Top + 1};
  // A list that stays put is added once, a moved one at its old and new places, and one that has
  // gone at its old place.
  if (FPopupInFrame && FPopupInFrame != popup) FChanged.push_back(*FPopupInFrame);
  if (popup) FChanged.push_back(*popup);
  FPopupInFrame = popup;
  return FChanged;
}

void TViewRenderer::SetFramesOnly(bool framesOnly) {
  std::lock_guard resizeLock(FResizeCS);
  // Switching this off leaves FViewStale as it is, so the next view paint copied still brings a
  // lagging buffer up to date.
  FFramesOnly = framesOnly;
}

void TViewRenderer::DoResize() {
  std::lock_guard resizeLock(FResizeCS);
  if (FResizing) {
    // Further size changes in one wait collapse into this flag: three in a row give one WasResized
    // and one posted step.
    FPendingResize = true;
  } else if (paDraw.BufferIsResized(true)) {
    Chromium.Invalidate(PET_VIEW);
  } else {
    FResizing = true;
    Chromium.WasResized();
  }
}

void TViewRenderer::ResetResizeFlags() {
  std::lock_guard resizeLock(FResizeCS);
  FResizing = false;
  FPendingResize = false;
}

void TViewRenderer::ChromiumGetViewRect(TCefRect& rect) {
  rect = {0, 0, DeviceToLogical(paDraw.Width(), paDraw.ScaleFactor()), DeviceToLogical(paDraw.Height(), paDraw.ScaleFactor())};
}

void TViewRenderer::ChromiumGetScreenInfo(TCefScreenInfo& screenInfo, bool& result) {
  result = true;
  screenInfo.device_scale_factor = paDraw.ScaleFactor();
  screenInfo.depth = 0;
  screenInfo.depth_per_component = 0;
  screenInfo.is_monochrome = 0;
  screenInfo.rect = {0, 0, DeviceToLogical(paDraw.Width(), paDraw.ScaleFactor()), DeviceToLogical(paDraw.Height(), paDraw.ScaleFactor())};
  screenInfo.available_rect = screenInfo.rect;
}

// The popup fields are touched only on the engine thread, but tests read them from theirs.
void TViewRenderer::ChromiumPopupShow(bool show) {
  {
    std::lock_guard resizeLock(FResizeCS);
    FShowPopup = show;
    // Only hiding needs a view paint, to take the list's pixels out of the frame.
    if (show) return;
    FPopupRect = {};
  }
  Chromium.Invalidate(PET_VIEW);
}

void TViewRenderer::ChromiumPopupSize(const TCefRect& rect) {
  const TCefRect device = LogicalToDevice(rect, paDraw.ScaleFactor());
  std::lock_guard resizeLock(FResizeCS);
  // Right and Bottom are inclusive: x 10 and width 100 give Right 109, and Changed adds the 1
  // back.
  FPopupRect = {device.x, device.y, device.x + device.width - 1, device.y + device.height - 1};
}

bool TViewRenderer::Resizing() {
  std::lock_guard resizeLock(FResizeCS);
  return FResizing;
}

bool TViewRenderer::PendingResize() {
  std::lock_guard resizeLock(FResizeCS);
  return FPendingResize;
}

bool TViewRenderer::ShowPopup() {
  std::lock_guard resizeLock(FResizeCS);
  return FShowPopup;
}

TRect TViewRenderer::PopupRect() {
  std::lock_guard resizeLock(FResizeCS);
  return FPopupRect;
}

std::optional<TBitmap32> TViewRenderer::PopupBitmap() {
  std::lock_guard resizeLock(FResizeCS);
  // The result is copied out before the lock is released, so no popup paint can replace the bitmap
  // meanwhile.
  return FPopupBitmap;
}

}  // namespace lv
