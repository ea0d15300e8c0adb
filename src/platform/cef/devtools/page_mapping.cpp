// What the page says (console levels, uncaught exceptions), where the windows it opens go, and the
// data: URL of a page of ours.
#include "platform/cef/devtools/protocol_mapping.h"

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int ConsoleLevelSeverity(const std::string& level) {
  if (level == "debug" || level == "verbose") return LOGSEVERITY_VERBOSE;
  if (level == "warning") return LOGSEVERITY_WARNING;
  if (level == "error") return LOGSEVERITY_ERROR;
  return LOGSEVERITY_INFO;
}

std::string UncaughtExceptionText(const nlohmann::json& details) {
  std::string text = details.value("text", "Uncaught");
  std::string what;
  if (const auto exception = details.find("exception"); exception != details.end() && exception->is_object()) {
    if (exception->contains("description") && (*exception)["description"].is_string()) {
      what = (*exception)["description"].get<std::string>();
    } else if (exception->contains("value")) {
      const auto& value = (*exception)["value"];
      what = value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
  what = what.substr(0, what.find('\n'));
  if (!what.empty()) text += " " + what;
  return text;
}

int JsonInt(const nlohmann::json& object, const char* key, int fallback) {
  constexpr double kLimit = 1 << 30;
  if (!object.is_object()) return fallback;
  const auto field = object.find(key);
  if (field == object.end() || !field->is_number()) return fallback;
  // Through double: every integer type converts without overflow, and the clamp comes first.
  const double value = field->get<double>();
  return static_cast<int>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

TCefWindowOpenDisposition DispositionFromClick(TCefMouseButtonType button, uint32_t flags) {
  const bool shift = flags & EVENTFLAG_SHIFT_DOWN;
  if (button == MBT_MIDDLE || (flags & EVENTFLAG_CONTROL_DOWN))
    return shift ? WOD_NEW_FOREGROUND_TAB : WOD_NEW_BACKGROUND_TAB;
  if (shift) return WOD_NEW_WINDOW;
  if (flags & EVENTFLAG_ALT_DOWN) return WOD_SAVE_TO_DISK;
  return WOD_CURRENT_TAB;
}

TCefWindowOpenDisposition DispositionOfWindowOpen(const std::vector<std::string>& windowFeatures,
                                                  std::optional<TCefWindowOpenDisposition> fromClick) {
  // The features list the window's bars that stay on: a tab keeps its toolbar, a popup has none.
  bool toolbar = false, popup = false, background = false;
  for (const std::string& feature : windowFeatures) {
    toolbar = toolbar || feature == "toolbar";
    popup = popup || feature == "popup";
    background = background || feature == "background";
  }
  popup = popup || !toolbar;
  // The user's modifiers override the page's wish, except that a window asked for as a popup
  // keeps its popup form.
  if (fromClick && *fromClick != WOD_CURRENT_TAB && *fromClick != WOD_SAVE_TO_DISK &&
      !(popup && *fromClick == WOD_NEW_WINDOW))
    return *fromClick;
  if (popup) return WOD_NEW_POPUP;
  return background ? WOD_NEW_BACKGROUND_TAB : WOD_NEW_FOREGROUND_TAB;
}

std::string HtmlDataUrl(std::string_view html) {
  std::string url = "data:text/html;base64,";
  url.reserve(url.size() + (html.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < html.size(); i += 3) {
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(html[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(html[i + 1])) << 8 |
                       static_cast<unsigned char>(html[i + 2]);
    url += kBase64[n >> 18];
    url += kBase64[(n >> 12) & 63];
    url += kBase64[(n >> 6) & 63];
    url += kBase64[n & 63];
  }
  if (i < html.size()) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(html[i])) << 16;
    if (i + 1 < html.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(html[i + 1])) << 8;
    url += kBase64[n >> 18];
    url += kBase64[(n >> 12) & 63];
    url += i + 1 < html.size() ? kBase64[(n >> 6) & 63] : '=';
    url += '=';
  }
  return url;
}
}  // namespace lv
