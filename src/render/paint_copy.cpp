/*
 * Clips each dirty rectangle to both pictures, then copies it row by row, moving forward through
 * the source and backward through the target.
 */
#include "render/paint_copy.h"

#include <algorithm>
#include <cstring>

namespace lv {

void CopyDirtyRects(const TPaintTarget& target, std::span<const TCefRect> dirtyRects, const uint8_t* source,
                    int sourceWidth, int sourceHeight) {
  if (!target.Base || !source) return;
  const int64_t maxWidth = std::min(target.Width, sourceWidth);
  const int64_t maxHeight = std::min(target.Height, sourceHeight);
  for (const TCefRect& r : dirtyRects) {
    if (r.x < 0 || r.y < 0) continue;
    // With maxWidth 100, x 90 and width 20 leave 10 pixels; x 120 gives -20 and is skipped.
    const int64_t pixels = std::min<int64_t>(r.width, maxWidth - r.x);
    if (pixels <= 0) continue;
    const int64_t rows = std::min<int64_t>(r.height, maxHeight - r.y);
    if (rows <= 0) continue;  // before the row pointers, which would point outside both pictures
    const size_t rowBytes = static_cast<size_t>(pixels) * 4;
    // Source rows are taken as packed, with no padding between them.
    const uint8_t* from = source + (static_cast<size_t>(r.y) * static_cast<size_t>(sourceWidth) + static_cast<size_t>(r.x)) * 4;
    // In a target 4 rows high, source row 0 lands at Base + 3 * Stride.
    uint8_t* to = target.Base + static_cast<size_t>(target.Height - 1 - r.y) * static_cast<size_t>(target.Stride) +
                  static_cast<size_t>(r.x) * 4;
    for (int64_t row = 0; row < rows; ++row) {
      std::memcpy(to, from, rowBytes);
      from += static_cast<size_t>(sourceWidth) * 4;
      to -= target.Stride;
    }
  }
}

}  // namespace lv
