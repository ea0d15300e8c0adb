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
  std::lock_guard resizeLock(FResizeCS);
  bool forced = false;
  if (paDraw.BeginBufferDraw()) {
    TPaintTarget target;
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
      if (target.Base) {
        CopyDirtyRects(target, dirtyRects, static_cast<const uint8_t*>(buffer), width, height);
        if (FShowPopup && FPopupBitmap) paDraw.BufferDraw(FPopupRect.Left, FPopupRect.Top, *FPopupBitmap);
      }
    } catch (...) {
      paDraw.EndBufferDraw();
      throw;
    }
    paDraw.EndBufferDraw();
    paDraw.InvalidatePanel();
    if (kind == PET_VIEW) {
      if (forced || FPendingResize) FPostPendingResize();
      FResizing = false;
      FPendingResize = false;
    }
  }
  FSendFrame(paDraw.Buffer());
}

void TViewRenderer::DoResize() {
  std::lock_guard resizeLock(FResizeCS);
  if (FResizing) {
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
    if (show) return;
    FPopupRect = {};
  }
  Chromium.Invalidate(PET_VIEW);
}

void TViewRenderer::ChromiumPopupSize(const TCefRect& rect) {
  const TCefRect device = LogicalToDevice(rect, paDraw.ScaleFactor());
  std::lock_guard resizeLock(FResizeCS);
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
  return FPopupBitmap;
}

}  // namespace lv
