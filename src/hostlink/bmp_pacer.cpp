/*
 * Paces frames by comparing the current time with FLastSent, which Paint and Tick both set when
 * they release one. Paint updates the shadow before it decides, so a picture held back is already
 * there for Tick. Deadline gives the time from which Tick releases it.
 */
#include "hostlink/bmp_pacer.h"

#include <algorithm>

namespace lv {

bool TBmpPacer::Paint(const TFramePicture& picture, std::span<const TFrameRect> changed, TFrameClock::time_point now) {
  const TFrameRegion view(picture.Width, picture.Height);
  const ptrdiff_t stride = static_cast<ptrdiff_t>(picture.Width) * 4;
  // Also true for the first paint. The whole picture is copied, so the changed rectangles are
  // emptied.
  if (picture.Width != FWidth || picture.Height != FHeight) {
    FWidth = picture.Width;
    FHeight = picture.Height;
    FShadow.assign(static_cast<size_t>(stride) * static_cast<size_t>(std::max(FHeight, 0)), 0);
    changed = {};
    if (picture.BottomRow) CopyFrameRect(picture, FShadow.data(), stride, view.Clip({0, 0, FWidth, FHeight}));
  }
  if (picture.BottomRow)
    for (const TFrameRect& rect : changed)
      if (const TFrameRect clipped = view.Clip(rect); !clipped.Empty()) CopyFrameRect(picture, FShadow.data(), stride, clipped);
  if (FLastSent && now < *FLastSent + FInterval) {
    FWaiting = true;
    return false;
  }
  FWaiting = false;
  FLastSent = now;
  return true;
}

std::optional<TFramePicture> TBmpPacer::Tick(TFrameClock::time_point now) {
  if (!FWaiting || (FLastSent && now < *FLastSent + FInterval)) return std::nullopt;
  FWaiting = false;
  FLastSent = now;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(FWidth) * 4;
  if (FShadow.empty()) return TFramePicture{nullptr, 0, FWidth, FHeight};
  // The shadow lies top row first: at 2 x 3 the stride is 8, so the bottom row starts at byte 16
  // and each step goes back 8.
  return TFramePicture{FShadow.data() + stride * (FHeight - 1), -stride, FWidth, FHeight};
}

std::optional<TFrameClock::time_point> TBmpPacer::Deadline() const {
  if (!FWaiting || !FLastSent) return std::nullopt;
  return *FLastSent + FInterval;
}

}  // namespace lv
