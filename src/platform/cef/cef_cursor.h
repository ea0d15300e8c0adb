#pragma once
// The engine's cursor and IME-bounds records, with its published values.
#include <cstdint>
#include <vector>

#include "platform/cef/cef_types.h"

namespace lv {

enum TCefCursorType : int32_t {
  CT_POINTER = 0,
  CT_CROSS = 1,
  CT_HAND = 2,
  CT_IBEAM = 3,
  CT_WAIT = 4,
  CT_HELP = 5,
  CT_EASTRESIZE = 6,
  CT_NORTHRESIZE = 7,
  CT_NORTHEASTRESIZE = 8,
  CT_NORTHWESTRESIZE = 9,
  CT_SOUTHRESIZE = 10,
  CT_SOUTHEASTRESIZE = 11,
  CT_SOUTHWESTRESIZE = 12,
  CT_WESTRESIZE = 13,
  CT_NORTHSOUTHRESIZE = 14,
  CT_EASTWESTRESIZE = 15,
  CT_NORTHEASTSOUTHWESTRESIZE = 16,
  CT_NORTHWESTSOUTHEASTRESIZE = 17,
  CT_COLUMNRESIZE = 18,
  CT_ROWRESIZE = 19,
  CT_MIDDLEPANNING = 20,
  CT_EASTPANNING = 21,
  CT_NORTHPANNING = 22,
  CT_NORTHEASTPANNING = 23,
  CT_NORTHWESTPANNING = 24,
  CT_SOUTHPANNING = 25,
  CT_SOUTHEASTPANNING = 26,
  CT_SOUTHWESTPANNING = 27,
  CT_WESTPANNING = 28,
  CT_MOVE = 29,
  CT_VERTICALTEXT = 30,
  CT_CELL = 31,
  CT_CONTEXTMENU = 32,
  CT_ALIAS = 33,
  CT_PROGRESS = 34,
  CT_NODROP = 35,
  CT_COPY = 36,
  CT_NONE = 37,
  CT_NOTALLOWED = 38,
  CT_ZOOMIN = 39,
  CT_ZOOMOUT = 40,
  CT_GRAB = 41,
  CT_GRABBING = 42,
  CT_MIDDLE_PANNING_VERTICAL = 43,
  CT_MIDDLE_PANNING_HORIZONTAL = 44,
  CT_CUSTOM = 45,
  CT_DND_NONE = 46,
  CT_DND_MOVE = 47,
  CT_DND_COPY = 48,
  CT_DND_LINK = 49,
};
inline constexpr int32_t kCefCursorTypeCount = CT_DND_LINK + 1;

// The engine's own handle of a cursor; the backends here have none to give and pass 0.
using TCefCursorHandle = uintptr_t;

// A page's own cursor picture (CT_CUSTOM); `buffer` holds width x height BGRA pixels.
struct TCefCursorInfo {
  TCefPoint hotspot;
  float image_scale_factor = 1.0f;
  const void* buffer = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

using TCefRectDynArray = std::vector<TCefRect>;

}  // namespace lv
