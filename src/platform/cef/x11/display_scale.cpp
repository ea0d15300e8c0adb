#include "platform/cef/x11/display_scale.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace lv {

namespace {

constexpr double kBaseDpi = 96.0;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4.0;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The value of the resource line "Xft.dpi: <number>"; 0 when there is none or it is unreadable.
double XftDpi(std::string_view resources) {
  double found = 0;
  while (!resources.empty()) {
    const size_t end = resources.find('\n');
    const std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string_view value = Trim(line.substr(colon + 1));
    double dpi = 0;
    const auto [rest, problem] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    // The resource manager keeps the last of repeated lines, and so do we.
    found = problem == std::errc() && rest == value.data() + value.size() && std::isfinite(dpi) && dpi > 0 ? dpi : 0;
  }
  return found;
}

}  // namespace

float ScaleFromDisplay(std::string_view AResources, int AScreenWidthPx, int AScreenWidthMm) {
  double scale = 1.0;
  if (const double xftDpi = XftDpi(AResources); xftDpi > 0) {
    scale = xftDpi / kBaseDpi;
  } else if (AScreenWidthPx > 0 && AScreenWidthMm > 0) {
    const double physicalDpi = AScreenWidthPx * 25.4 / AScreenWidthMm;
    scale = std::max(1.0, std::round(physicalDpi / kBaseDpi * 4) / 4);
  }
  return static_cast<float>(std::clamp(scale, kMinScale, kMaxScale));
}

float UserDisplayScaleFactor(const char* ADisplayName) {
  const char* name = ADisplayName ? ADisplayName : std::getenv("DISPLAY");
  if (!name || !*name) return 1.0f;
  // Read once before the toolkit and the engine open any connection: no error handler of ours is
  // needed, and a display that refuses us simply counts as none.
  Display* display = XOpenDisplay(name);
  if (!display) return 1.0f;
  const char* resources = XResourceManagerString(display);
  const int screen = DefaultScreen(display);
  const float scale =
      ScaleFromDisplay(resources ? resources : "", DisplayWidth(display, screen), DisplayWidthMM(display, screen));
  XCloseDisplay(display);
  return scale;
}

}  // namespace lv
