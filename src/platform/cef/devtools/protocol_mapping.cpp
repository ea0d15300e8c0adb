#include "platform/cef/devtools/protocol_mapping.h"

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

struct TNamedKey {
  int VirtualKey;
  const char* Key;
  const char* Code;
};

// Windows virtual-key codes of the keys that have a name rather than a character.
constexpr TNamedKey kNamedKeys[] = {
    {0x08, "Backspace", "Backspace"}, {0x09, "Tab", "Tab"},
    {0x0D, "Enter", "Enter"},         {0x10, "Shift", "ShiftLeft"},
    {0x11, "Control", "ControlLeft"}, {0x12, "Alt", "AltLeft"},
    {0x13, "Pause", "Pause"},         {0x14, "CapsLock", "CapsLock"},
    {0x1B, "Escape", "Escape"},       {0x20, " ", "Space"},
    {0x21, "PageUp", "PageUp"},       {0x22, "PageDown", "PageDown"},
    {0x23, "End", "End"},             {0x24, "Home", "Home"},
    {0x25, "ArrowLeft", "ArrowLeft"}, {0x26, "ArrowUp", "ArrowUp"},
    {0x27, "ArrowRight", "ArrowRight"}, {0x28, "ArrowDown", "ArrowDown"},
    {0x2D, "Insert", "Insert"},       {0x2E, "Delete", "Delete"},
    {0x5B, "Meta", "MetaLeft"},       {0x5C, "Meta", "MetaRight"},
    {0x5D, "ContextMenu", "ContextMenu"}, {0x90, "NumLock", "NumLock"},
    {0x91, "ScrollLock", "ScrollLock"},
};

const TNamedKey* FindNamedKey(int virtualKey) {
  for (const auto& k : kNamedKeys) {
    if (k.VirtualKey == virtualKey) return &k;
  }
  return nullptr;
}

std::string KeyCode(int vk) {
  if (vk >= 'A' && vk <= 'Z') return std::string("Key") + static_cast<char>(vk);
  if (vk >= '0' && vk <= '9') return std::string("Digit") + static_cast<char>(vk);
  if (vk >= 0x60 && vk <= 0x69) return "Numpad" + std::to_string(vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x6F);
  if (const auto* named = FindNamedKey(vk)) return named->Code;
  return {};
}

std::string KeyName(const TCefKeyEvent& event, const std::string& text) {
  if (!text.empty()) return text;
  const int vk = event.windows_key_code;
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x6F);
  if (const auto* named = FindNamedKey(vk)) return named->Key;
  if (event.character >= 0x20) return CodePointToUtf8(event.character);
  if (vk >= 'A' && vk <= 'Z') {
    const bool upper = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
    return std::string(1, static_cast<char>(upper ? vk : vk - 'A' + 'a'));
  }
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
  if (vk >= 0x60 && vk <= 0x69) return std::string(1, static_cast<char>('0' + vk - 0x60));
  return {};
}

}  // namespace

int ProtocolModifiers(uint32_t flags) {
  int result = 0;
  if (flags & EVENTFLAG_ALT_DOWN) result |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) result |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) result |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) result |= 8;
  return result;
}

int ProtocolButtons(uint32_t flags) {
  int result = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) result |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) result |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) result |= 4;
  return result;
}

const char* ProtocolButtonName(TCefMouseButtonType button) {
  switch (button) {
    case MBT_LEFT:
      return "left";
    case MBT_MIDDLE:
      return "middle";
    case MBT_RIGHT:
      return "right";
  }
  return "none";
}

namespace {

int ButtonBit(TCefMouseButtonType button) {
  switch (button) {
    case MBT_LEFT:
      return 1;
    case MBT_RIGHT:
      return 2;
    case MBT_MIDDLE:
      return 4;
  }
  return 0;
}

}  // namespace

nlohmann::json MouseClickParams(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                int clickCount) {
  // `buttons` as the page sees it after this event: the pressed button held, the released one not.
  int buttons = ProtocolButtons(event.modifiers);
  buttons = mouseUp ? (buttons & ~ButtonBit(button)) : (buttons | ButtonBit(button));
  return {{"type", mouseUp ? "mouseReleased" : "mousePressed"},
          {"x", event.x},
          {"y", event.y},
          {"button", ProtocolButtonName(button)},
          {"buttons", buttons},
          {"clickCount", clickCount},
          {"modifiers", ProtocolModifiers(event.modifiers)}};
}

nlohmann::json MouseMoveParams(const TCefMouseEvent& event, bool mouseLeave) {
  const char* button = "none";
  if (event.modifiers & EVENTFLAG_LEFT_MOUSE_BUTTON) {
    button = "left";
  } else if (event.modifiers & EVENTFLAG_MIDDLE_MOUSE_BUTTON) {
    button = "middle";
  } else if (event.modifiers & EVENTFLAG_RIGHT_MOUSE_BUTTON) {
    button = "right";
  }
  return {{"type", "mouseMoved"},
          {"x", mouseLeave ? -1 : event.x},
          {"y", mouseLeave ? -1 : event.y},
          {"button", button},
          {"buttons", ProtocolButtons(event.modifiers)},
          {"modifiers", ProtocolModifiers(event.modifiers)}};
}

nlohmann::json MouseWheelParams(const TCefMouseEvent& event, int deltaX, int deltaY) {
  return {{"type", "mouseWheel"},
          {"x", event.x},
          {"y", event.y},
          {"deltaX", -deltaX},
          {"deltaY", -deltaY},
          {"modifiers", ProtocolModifiers(event.modifiers)}};
}

nlohmann::json KeyEventParams(const TCefKeyEvent& event, const std::string& text) {
  const char* type = "rawKeyDown";
  switch (event.kind) {
    case KEYEVENT_RAWKEYDOWN:
      type = "rawKeyDown";
      break;
    case KEYEVENT_KEYDOWN:
      type = "keyDown";
      break;
    case KEYEVENT_KEYUP:
      type = "keyUp";
      break;
    case KEYEVENT_CHAR:
      type = "char";
      break;
  }
  nlohmann::json params = {{"type", type},
                           {"modifiers", ProtocolModifiers(event.modifiers)},
                           {"windowsVirtualKeyCode", event.windows_key_code},
                           {"nativeVirtualKeyCode", event.native_key_code},
                           {"isSystemKey", event.is_system_key != 0},
                           {"autoRepeat", (event.modifiers & EVENTFLAG_IS_REPEAT) != 0},
                           {"isKeypad", (event.modifiers & EVENTFLAG_IS_KEY_PAD) != 0}};
  // Only char events carry text: a keyDown with text would insert it a second time.
  if (event.kind == KEYEVENT_CHAR) {
    params["text"] = text;
    params["unmodifiedText"] =
        event.unmodified_character >= 0x20 ? CodePointToUtf8(event.unmodified_character) : text;
  }
  const std::string key = KeyName(event, event.kind == KEYEVENT_CHAR ? text : std::string());
  if (!key.empty()) params["key"] = key;
  const std::string code = KeyCode(event.windows_key_code);
  if (!code.empty()) params["code"] = code;
  if (event.modifiers & EVENTFLAG_IS_KEY_PAD) {
    params["location"] = 3;
  } else if (event.modifiers & EVENTFLAG_IS_LEFT) {
    params["location"] = 1;
  } else if (event.modifiers & EVENTFLAG_IS_RIGHT) {
    params["location"] = 2;
  }
  return params;
}

std::string CodePointToUtf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::optional<std::string> TUtf16Joiner::Push(char16_t unit) {
  constexpr uint32_t kReplacement = 0xFFFD;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    FHigh = unit;
    return std::nullopt;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    const char16_t high = FHigh;
    FHigh = 0;
    if (!high) return CodePointToUtf8(kReplacement);
    return CodePointToUtf8(0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (unit - 0xDC00u));
  }
  FHigh = 0;
  return CodePointToUtf8(unit);
}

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

int LogicalToDevice(int value, float scale) {
  return static_cast<int>(std::floor(static_cast<double>(value) * static_cast<double>(scale) + 1e-9));
}

int DeviceToLogical(int value, float scale) {
  if (scale <= 0) return value;
  return static_cast<int>(std::floor(static_cast<double>(value) / static_cast<double>(scale) + 1e-9));
}

TCefRect DeviceToLogical(const TCefRect& rect, float scale) {
  return {DeviceToLogical(rect.x, scale), DeviceToLogical(rect.y, scale), DeviceToLogical(rect.width, scale),
          DeviceToLogical(rect.height, scale)};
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

nlohmann::json SessionCookiesToKeep(const nlohmann::json& cookies) {
  // Cookie fields that Storage.setCookies takes back; the rest (size, expires, session) describe
  // the stored cookie only.
  static const char* const kParamFields[] = {"name",     "value",        "domain",     "path",
                                             "secure",   "httpOnly",     "sameSite",   "priority",
                                             "sourceScheme", "sourcePort", "partitionKey"};
  nlohmann::json kept = nlohmann::json::array();
  if (!cookies.is_array()) return kept;
  for (const auto& cookie : cookies) {
    if (!cookie.is_object() || !cookie.value("session", false)) continue;
    nlohmann::json param = nlohmann::json::object();
    for (const char* field : kParamFields) {
      if (cookie.contains(field)) param[field] = cookie[field];
    }
    kept.push_back(std::move(param));
  }
  return kept;
}

}  // namespace lv
