// Mouse and key input as the protocol's Input events, and the key names of the virtual-key codes.
#include "platform/cef/devtools/protocol_mapping.h"

namespace lv {

namespace {

// Key is what the key means and Code is where it sits, so the two can differ: 0x20 has the key " "
// and the code "Space", and 0x5B and 0x5C share the key "Meta" but not the code.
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

// Keys that type a character which depends on the layout, named as on the US layout (as the
// virtual-key codes are): unshifted, shifted, and the key's position.
struct TPunctuationKey {
  int VirtualKey;
  char Plain;
  char Shifted;
  const char* Code;
};
// The numpad operators carry the same character twice, so Shift does not change their name.
constexpr TPunctuationKey kPunctuationKeys[] = {
    {0xBA, ';', ':', "Semicolon"},    {0xBB, '=', '+', "Equal"},       {0xBC, ',', '<', "Comma"},
    {0xBD, '-', '_', "Minus"},        {0xBE, '.', '>', "Period"},      {0xBF, '/', '?', "Slash"},
    {0xC0, '`', '~', "Backquote"},    {0xDB, '[', '{', "BracketLeft"}, {0xDC, '\\', '|', "Backslash"},
    {0xDD, ']', '}', "BracketRight"}, {0xDE, '\'', '"', "Quote"},     {0x6A, '*', '*', "NumpadMultiply"},
    {0x6B, '+', '+', "NumpadAdd"},    {0x6D, '-', '-', "NumpadSubtract"}, {0x6E, '.', '.', "NumpadDecimal"},
    {0x6F, '/', '/', "NumpadDivide"},
};

// Returns a pointer into the static table, so there is nothing to free; null means the code is not
// listed.
const TPunctuationKey* FindPunctuationKey(int virtualKey) {
  for (const auto& k : kPunctuationKeys) {
    if (k.VirtualKey == virtualKey) return &k;
  }
  return nullptr;
}

const TNamedKey* FindNamedKey(int virtualKey) {
  for (const auto& k : kNamedKeys) {
    if (k.VirtualKey == virtualKey) return &k;
  }
  return nullptr;
}

// Names the key's position from the virtual-key code alone, whatever the modifiers. The ranges and
// the two tables do not overlap, so the order of the tests does not affect the result. An unknown
// code gives an empty string, and KeyEventParams then leaves the field out.
std::string KeyCode(int vk) {
  // The codes of letters and digits equal their ASCII values, so the code itself serves as the
  // character: 0x41 gives "KeyA".
  if (vk >= 'A' && vk <= 'Z') return std::string("Key") + static_cast<char>(vk);
  if (vk >= '0' && vk <= '9') return std::string("Digit") + static_cast<char>(vk);
  if (vk >= 0x60 && vk <= 0x69) return "Numpad" + std::to_string(vk - 0x60);
  // Subtracting 0x6F makes the count start at one: 0x70 gives F1 and 0x87 gives 24, so F24.
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x6F);
  if (const auto* named = FindNamedKey(vk)) return named->Code;
  if (const auto* punctuation = FindPunctuationKey(vk)) return punctuation->Code;
  return {};
}

// Finds the key's name from the best source at hand: typed text, then function and named keys,
// then the event's character, and last a guess from the key code as on a US layout. Here the order
// does matter.
std::string KeyName(const TCefKeyEvent& event, const std::string& text) {
  if (!text.empty()) return text;
  const int vk = event.windows_key_code;
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x6F);
  // Comes before the character test, so that a named key whose event also carries a printable
  // character keeps its name.
  if (const auto* named = FindNamedKey(vk)) return named->Key;
  // Control characters are no names and fall through: Ctrl+A with character 0x01 and code 0x41
  // ends up as "a" below.
  if (event.character >= 0x20) return CodePointToUtf8(event.character);
  if (vk >= 'A' && vk <= 'Z') {
    const bool upper = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
    return std::string(1, static_cast<char>(upper ? vk : vk - 'A' + 'a'));
  }
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
  if (vk >= 0x60 && vk <= 0x69) return std::string(1, static_cast<char>('0' + vk - 0x60));
  // Code 0xBF gives "/" without Shift and "?" with it.
  if (const auto* punctuation = FindPunctuationKey(vk)) {
    const bool shifted = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
    return std::string(1, shifted ? punctuation->Shifted : punctuation->Plain);
  }
  return {};
}

}  // namespace

// Translates CEF flags to the protocol's own bits: Alt 1, Ctrl 2, Meta 4, Shift 8. Ctrl with Shift
// gives 10. Other flags, such as held mouse buttons, are dropped.
int ProtocolModifiers(uint32_t flags) {
  int result = 0;
  if (flags & EVENTFLAG_ALT_DOWN) result |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) result |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) result |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) result |= 8;
  return result;
}

// Left is 1, right 2 and middle 4, so left and middle held together give 5. ButtonBit must use the
// same values, because MouseClickParams combines the two.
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
  // No bit for an unknown button, so the mask in MouseClickParams stays unchanged.
  return 0;
}

}  // namespace

nlohmann::json MouseClickParams(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                int clickCount) {
  // `buttons` as the page sees it after this event: the pressed button held, the released one not.
  int buttons = ProtocolButtons(event.modifiers);
  // Gives the right mask whether or not the modifiers already include this button. Releasing left
  // while left and right are flagged turns 3 into 2; pressing right while left is held turns 1
  // into 3.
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
  // The protocol takes a single button name for a move, so with several held left wins over middle
  // and middle over right. The `buttons` mask still lists them all: left and right give "left" and
  // 3.
  const char* button = "none";
  if (event.modifiers & EVENTFLAG_LEFT_MOUSE_BUTTON) {
    button = "left";
  } else if (event.modifiers & EVENTFLAG_MIDDLE_MOUSE_BUTTON) {
    button = "middle";
  } else if (event.modifiers & EVENTFLAG_RIGHT_MOUSE_BUTTON) {
    button = "right";
  }
  // Leaving is also sent as a move; only the position (-1, -1), outside the view, tells it apart.
  return {{"type", "mouseMoved"},
          {"x", mouseLeave ? -1 : event.x},
          {"y", mouseLeave ? -1 : event.y},
          {"button", button},
          {"buttons", ProtocolButtons(event.modifiers)},
          {"modifiers", ProtocolModifiers(event.modifiers)}};
}

// CEF counts scrolling up as positive and the protocol scrolling down, hence the flipped signs: a
// deltaY of 120 goes out as -120.
nlohmann::json MouseWheelParams(const TCefMouseEvent& event, int deltaX, int deltaY) {
  return {{"type", "mouseWheel"},
          {"x", event.x},
          {"y", event.y},
          {"deltaX", -deltaX},
          {"deltaY", -deltaY},
          {"modifiers", ProtocolModifiers(event.modifiers)}};
}

// Builds one key event; `text` is used only for char events and ignored for the other kinds.
// Fields without a known value are left out instead of being sent empty.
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
  // No native key code, whoever sends the key: with one, the browser makes an OS key event of it
  // and runs its own shortcuts on it (closing the window, zoom, find, history); without, the key
  // is the page's alone.
  nlohmann::json params = {{"type", type},
                           {"modifiers", ProtocolModifiers(event.modifiers)},
                           {"windowsVirtualKeyCode", event.windows_key_code},
                           {"isSystemKey", event.is_system_key != 0},
                           {"autoRepeat", (event.modifiers & EVENTFLAG_IS_REPEAT) != 0},
                           {"isKeypad", (event.modifiers & EVENTFLAG_IS_KEY_PAD) != 0}};
  // Only char events carry text: a keyDown with text would insert it a second time.
  if (event.kind == KEYEVENT_CHAR) {
    params["text"] = text;
    // An unmodified character below 0x20, such as 0x0D for Enter, is not used; the typed text
    // stands in for it.
    params["unmodifiedText"] =
        event.unmodified_character >= 0x20 ? CodePointToUtf8(event.unmodified_character) : text;
  }
  // For key-down and key-up an empty string goes in, so KeyName works the name out from the event
  // itself.
  const std::string key = KeyName(event, event.kind == KEYEVENT_CHAR ? text : std::string());
  if (!key.empty()) params["key"] = key;
  const std::string code = KeyCode(event.windows_key_code);
  if (!code.empty()) params["code"] = code;
  // The keypad flag is tested first and wins over the side flags. With none of the three set there
  // is no location, which is the standard position.
  if (event.modifiers & EVENTFLAG_IS_KEY_PAD) {
    params["location"] = 3;
  } else if (event.modifiers & EVENTFLAG_IS_LEFT) {
    params["location"] = 1;
  } else if (event.modifiers & EVENTFLAG_IS_RIGHT) {
    params["location"] = 2;
  }
  return params;
}

// Picks one to four bytes by size: U+00E9 gives C3 A9, U+20AC gives E2 82 AC, U+1F600 gives F0 9F
// 98 80. There is no range check, so callers must not pass surrogate halves or values above
// 0x10FFFF.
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

// Turns UTF-16 units, given one at a time, into UTF-8. No value means the first half of a pair is
// being held and there is nothing to send yet. FHigh is 0 when nothing is held, which cannot be
// mistaken for a real half, as those start at 0xD800.
std::optional<std::string> TUtf16Joiner::Push(char16_t unit) {
  constexpr uint32_t kReplacement = 0xFFFD;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A second high half in a row replaces the first, which is dropped without output.
    FHigh = unit;
    return std::nullopt;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    // Copied before clearing, so that the held half is used up on both paths below and cannot pair
    // with a later unit.
    const char16_t high = FHigh;
    FHigh = 0;
    if (!high) return CodePointToUtf8(kReplacement);
    // D83D then DE00: 0x3D shifted by ten is 0xF400, plus 0x200 and 0x10000 makes 0x1F600.
    return CodePointToUtf8(0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (unit - 0xDC00u));
  }
  // An ordinary unit ends a pending pair; the held half is dropped and only this character comes
  // out.
  FHigh = 0;
  return CodePointToUtf8(unit);
}

}  // namespace lv
