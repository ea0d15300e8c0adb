#pragma once
// The one copy of the paint path: the engine's top-down rows into a bottom-up target.
#include <cstdint>
#include <span>

#include "platform/cef/cef_types.h"

namespace lv {

struct TPaintTarget {
  uint8_t* Base = nullptr;  // the bottom row, the lowest address
  int Width = 0;
  int Height = 0;
  int Stride = 0;
};

// Copies each dirty rectangle of `source` (sourceWidth x sourceHeight pixels of 4 bytes, rows
// top-down) into the target. Rectangles with a negative x or y are skipped whole; the rest are
// cut at the target's right and bottom edges (and the source's, which never reads past it).
void CopyDirtyRects(const TPaintTarget& target, std::span<const TCefRect> dirtyRects, const uint8_t* source,
                    int sourceWidth, int sourceHeight);

}  // namespace lv
