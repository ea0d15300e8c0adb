#pragma once
// The IME composition's bounds, from the engine's thread to paDraw's IME handling on the main
// thread: stored under their own lock (never held with the resize lock) and applied when the
// posted range message is handled, so each message applies the values current then.
#include <functional>
#include <mutex>
#include <span>

#include "render/buffer_panel.h"
#include "platform/cef/cef_cursor.h"

namespace lv {

class TCompositionBounds {
 public:
  // Posts the range message; RangeChangedMsg is its handler.
  using TPostRangeChanged = std::function<void()>;

  TCompositionBounds(TBufferPanel& ApaDraw, TPostRangeChanged APostRangeChanged);

  // Engine thread: `character_bounds` in logical view pixels, valid only during the call.
  void ChromiumIMECompositionRangeChanged(const TCefRange& selected_range, std::span<const TCefRect> character_bounds);
  // Main thread: hands the stored range and bounds to paDraw.
  void RangeChangedMsg();

  // Copies taken under the lock, for tests and diagnostics.
  TCefRectDynArray DeviceBounds();
  TCefRange SelectedRange();

 private:
  TBufferPanel& paDraw;
  TPostRangeChanged FPostRangeChanged;
  std::mutex FIMECS;
  TCefRectDynArray FDeviceBounds;  // device pixels in paDraw
  TCefRange FSelectedRange;
};

}  // namespace lv
