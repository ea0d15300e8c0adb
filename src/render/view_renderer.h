#pragma once
// The main window's rendering half: paint copy into the view buffer, the popup overlay, the resize
// handshake that keeps the engine's view size equal to the drawing surface's, and the geometry the
// engine asks for. Paint and geometry handlers run on the engine thread; DoResize on the main thread.
// The scale factor is the panel's, so the view size the engine is told and the buffer size the
// handshake waits for can never disagree.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/cef/bitmap.h"
#include "render/buffer_panel.h"
#include "platform/cef/cef_types.h"
#include "platform/cef/chromium.h"

namespace lv {

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

class TViewRenderer {
 public:
  // The whole view: its bottom row, and the bytes from a row to the one above it; `changed` covers
  // every pixel that differs from the previous frame (frame pixels, possibly more).
  using TSendFrame = std::function<void(const uint8_t* bottomRow, ptrdiff_t rowStep, int width, int height,
                                        std::span<const TCefRect> changed)>;
  using TPostPendingResize = std::function<void()>;

  TViewRenderer(TBufferPanel& paDraw, TChromium& chromium, TSendFrame sendFrame,
                TPostPendingResize postPendingResize);

  void ChromiumPaint(TCefPaintElementType kind, std::span<const TCefRect> dirtyRects, const void* buffer,
                     int width, int height);
  void ChromiumGetViewRect(TCefRect& rect);
  void ChromiumGetScreenInfo(TCefScreenInfo& screenInfo, bool& result);
  void ChromiumPopupShow(bool show);
  void ChromiumPopupSize(const TCefRect& rect);

  // The resize step: on a size change of the drawing surface and on the pending-resize message.
  void DoResize();
  // Back to Idle (the URL box does this before it loads).
  void ResetResizeFlags();
  // Nothing but the frames reads the view buffer (no window shows it): a view paint is then sent
  // straight from the engine's buffer, which holds the whole view, and the view buffer is brought
  // up to date only when a popup must be laid over it.
  void SetFramesOnly(bool framesOnly);

  // For tests and diagnostics; each takes the resize lock.
  bool Resizing();
  bool PendingResize();
  bool ShowPopup();
  TRect PopupRect();
  std::optional<TBitmap32> PopupBitmap();

 private:
  TBufferPanel& paDraw;
  TChromium& Chromium;
  TSendFrame FSendFrame;
  TPostPendingResize FPostPendingResize;

  std::mutex FResizeCS;
  std::optional<TBitmap32> FPopupBitmap;
  TRect FPopupRect;
  bool FShowPopup = false;
  bool FResizing = false;
  bool FPendingResize = false;
  bool FFramesOnly = false;
  // The view buffer lags behind the frames sent: the next copy into it is of the whole view.
  bool FViewStale = false;
  // Where the last frame showed the popup list: it changes again when the list moves or goes.
  std::optional<TCefRect> FPopupInFrame;
  std::vector<TCefRect> FChanged;  // reused between frames

  // The frame's changed rectangles: `rects`, the popup where it is laid over now, and where it
  // was laid over before if that differs.
  std::span<const TCefRect> Changed(std::span<const TCefRect> rects, bool popupLaid);
};

}  // namespace lv
