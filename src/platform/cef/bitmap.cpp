/*
 * Copies one picture into another, clipped to the target's edges, one memcpy for each visible row.
 */
#include "platform/cef/bitmap.h"

#include <algorithm>
#include <cstring>

namespace lv {

void DrawBitmap(TBitmap32& target, int x, int y, const TBitmap32& source) {
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  const int right = std::min(x + source.Width(), target.Width());
  const int bottom = std::min(y + source.Height(), target.Height());
  // At x = -3 a source 10 wide gives left 0 and right 7, copied from source column 3.
  if (left >= right || top >= bottom) return;
  const size_t bytes = static_cast<size_t>(right - left) * 4;
  for (int row = top; row < bottom; ++row)
    std::memcpy(target.Row(row) + static_cast<size_t>(left) * 4,
                source.Row(row - y) + static_cast<size_t>(left - x) * 4, bytes);
}

}  // namespace lv
