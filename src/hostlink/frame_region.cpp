/*
 * Keeps the list of changed rectangles short and copies rectangles between pictures. Add clips a
 * rectangle, discards what is already covered, and merges boxes once the list exceeds
 * kMaxFrameRects. Rectangles in the list may overlap, so the sum of their areas can exceed the
 * area they cover.
 */
#include "hostlink/frame_region.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lv {

TFrameRect BoundingBox(const TFrameRect& a, const TFrameRect& b) {
  // An empty rectangle must not count: its default position 0, 0 would stretch the box to the
  // corner of the view.
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  const int32_t left = std::min(a.X, b.X);
  const int32_t top = std::min(a.Y, b.Y);
  const int32_t right = std::max(a.X + a.Width, b.X + b.Width);
  const int32_t bottom = std::max(a.Y + a.Height, b.Y + b.Height);
  return {left, top, right - left, bottom - top};
}

TFrameRect TFrameRegion::Clip(const TFrameRect& rect) const {
  // 64-bit sums: the engine's rectangles are trusted for their meaning, not their range.
  const int64_t left = std::max<int64_t>(rect.X, 0);
  const int64_t top = std::max<int64_t>(rect.Y, 0);
  const int64_t right = std::min<int64_t>(int64_t{rect.X} + rect.Width, FViewWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{rect.Y} + rect.Height, FViewHeight);
  // A rectangle wholly outside the view ends here. One with X -5 and Width 10 keeps left 0 and
  // right 5, so its width becomes 5.
  if (right <= left || bottom <= top) return {};
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

void TFrameRegion::Add(const TFrameRect& rect) {
  const TFrameRect clipped = Clip(rect);
  if (clipped.Empty()) return;
  for (const TFrameRect& have : FRects)
    if (have.Contains(clipped)) return;
  std::erase_if(FRects, [&](const TFrameRect& have) { return clipped.Contains(have); });
  FRects.push_back(clipped);
  // Past the bound, the pair whose box wastes least becomes one box, until the list fits.
  while (FRects.size() > kMaxFrameRects) {
    size_t bestA = 0, bestB = 1;
    int64_t bestWaste = std::numeric_limits<int64_t>::max();
    for (size_t a = 0; a < FRects.size(); ++a)
      for (size_t b = a + 1; b < FRects.size(); ++b) {
        // Negative for overlapping boxes, which are therefore merged early: two 10x10 boxes
        // shifted by 5 give 150 - 100 - 100 = -50.
        const int64_t waste = BoundingBox(FRects[a], FRects[b]).Area() - FRects[a].Area() - FRects[b].Area();
        if (waste < bestWaste) {
          bestWaste = waste;
          bestA = a;
          bestB = b;
        }
      }
    const TFrameRect merged = BoundingBox(FRects[bestA], FRects[bestB]);
    // bestB is the larger index, so erasing it first leaves bestA valid.
    FRects.erase(FRects.begin() + static_cast<ptrdiff_t>(bestB));
    FRects.erase(FRects.begin() + static_cast<ptrdiff_t>(bestA));
    std::erase_if(FRects, [&](const TFrameRect& have) { return merged.Contains(have); });
    FRects.push_back(merged);
  }
}

// Nothing is clipped here: the rectangle must lie inside both pictures, at 4 bytes a pixel.
void CopyFrameRect(const TFramePicture& from, uint8_t* toTopRow, ptrdiff_t toStride, const TFrameRect& rect) {
  const size_t bytes = static_cast<size_t>(rect.Width) * 4;
  for (int r = rect.Y; r < rect.Y + rect.Height; ++r)
    std::memcpy(toTopRow + r * toStride + static_cast<ptrdiff_t>(rect.X) * 4, from.Row(r) + static_cast<ptrdiff_t>(rect.X) * 4,
                bytes);
}

}  // namespace lv
