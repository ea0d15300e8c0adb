#pragma once
// Logical (engine) and device (window) pixels. Both directions take the floor of the exact
// result in double precision; nothing rounds to nearest.
#include <cmath>
#include <cstdint>

#include "platform/cef/cef_types.h"

namespace lv {

inline int32_t DeviceToLogical(int32_t value, float scale) {
  return static_cast<int32_t>(std::floor(static_cast<double>(value) / static_cast<double>(scale)));
}

inline int32_t LogicalToDevice(int32_t value, float scale) {
  return static_cast<int32_t>(std::floor(static_cast<double>(value) * static_cast<double>(scale)));
}

inline TCefPoint DeviceToLogical(TCefPoint point, float scale) {
  return {DeviceToLogical(point.x, scale), DeviceToLogical(point.y, scale)};
}

inline TCefMouseEvent DeviceToLogical(TCefMouseEvent event, float scale) {
  return {DeviceToLogical(event.x, scale), DeviceToLogical(event.y, scale), event.modifiers};
}

inline TCefRect LogicalToDevice(const TCefRect& rect, float scale) {
  return {LogicalToDevice(rect.x, scale), LogicalToDevice(rect.y, scale), LogicalToDevice(rect.width, scale),
          LogicalToDevice(rect.height, scale)};
}

}  // namespace lv
