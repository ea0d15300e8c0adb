/*
 * Scales the IME's character rectangles to device pixels as they arrive and keeps them with their
 * range under one lock, so that both are passed on as a matching pair.
 */
#include "render/composition_bounds.h"

#include "platform/cef/units.h"

namespace lv {

TCompositionBounds::TCompositionBounds(TBufferPanel& ApaDraw, TPostRangeChanged APostRangeChanged)
    : paDraw(ApaDraw), FPostRangeChanged(std::move(APostRangeChanged)) {}

void TCompositionBounds::ChromiumIMECompositionRangeChanged(const TCefRange& selected_range,
                                                            std::span<const TCefRect> character_bounds) {
  std::lock_guard lock(FIMECS);
  FDeviceBounds.clear();
  FSelectedRange = selected_range;
  const float scale = paDraw.ScaleFactor();
  FDeviceBounds.reserve(character_bounds.size());
  for (const TCefRect& bounds : character_bounds) FDeviceBounds.push_back(LogicalToDevice(bounds, scale));
  // The lock is still held here and RangeChangedMsg takes it too, so the callback must only post:
  // calling the handler directly would lock a non-recursive mutex twice.
  if (FPostRangeChanged) FPostRangeChanged();
}

void TCompositionBounds::RangeChangedMsg() {
  std::lock_guard lock(FIMECS);
  paDraw.ChangeCompositionRange(FSelectedRange, FDeviceBounds);
}

TCefRectDynArray TCompositionBounds::DeviceBounds() {
  std::lock_guard lock(FIMECS);
  return FDeviceBounds;
}

TCefRange TCompositionBounds::SelectedRange() {
  std::lock_guard lock(FIMECS);
  return FSelectedRange;
}

}  // namespace lv
