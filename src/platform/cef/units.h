#pragma once
// Logical (engine) and device (window) pixels. Both directions take the floor of the exact
// result in double precision; nothing rounds to nearest. No epsilon either: with a float scale and
// pixel-sized values the double result is exact or at least a float step away from an integer, so
// an epsilon would change nothing but hide a wrong rule.
#include <cmath>
#include <cstdint>

#include "platform/cef/cef_types.h"

namespace lv {

// A scale that is not a positive number counts as 1, as the engine takes it when it starts, so
// the renderer and the engine never disagree and nothing divides by zero.
inline double EffectiveScale(float scale) {
  return std::isfinite(scale) && scale > 0 ? static_cast<double>(scale) : 1.0;
}

inline int32_t DeviceToLogical(int32_t value, float scale) {
  return static_cast<int32_t>(std::floor(static_cast<double>(value) / EffectiveScale(scale)));
}

inline int32_t LogicalToDevice(int32_t value, float scale) {
  return static_cast<int32_t>(std::floor(static_cast<double>(value) * EffectiveScale(scale)));
}

inline TCefPoint DeviceToLogical(TCefPoint point, float scale) {
  return {DeviceToLogical(point.x, scale), DeviceToLogical(point.y, scale)};
}

inline TCefMouseEvent DeviceToLogical(TCefMouseEvent event, float scale) {
  return {DeviceToLogical(event.x, scale), DeviceToLogical(event.y, scale), event.modifiers};
}

// Each field on its own, as the engine reports them; a width is not recomputed from the edges.
inline TCefRect DeviceToLogical(const TCefRect& rect, float scale) {
  return {DeviceToLogical(rect.x, scale), DeviceToLogical(rect.y, scale), DeviceToLogical(rect.width, scale),
          DeviceToLogical(rect.height, scale)};
}

inline TCefRect LogicalToDevice(const TCefRect& rect, float scale) {
  return {LogicalToDevice(rect.x, scale), LogicalToDevice(rect.y, scale), LogicalToDevice(rect.width, scale),
          LogicalToDevice(rect.height, scale)};
}

}  // namespace lv
