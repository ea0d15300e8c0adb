/*
 * Translates between the engine's input, click, header and error values and the DevTools
 * protocol's JSON, one small function per rule. A typed character goes through TUtf16Joiner::Push,
 * and its UTF-8 text then goes to KeyEventParams, which finds the key's name and position in the
 * two key tables. The mouse builders share the modifier and button conversions, and the header
 * builder runs every entry through the three header checks. The only state kept between calls is
 * the joiner's pending surrogate, so units must reach one joiner in the order they were typed;
 * everything else depends on its arguments alone.
 */
#include "platform/cef/devtools/protocol_mapping.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/text/markup.h"

namespace lv {

namespace {

// Key goes out as the event's `key` (what the press means), Code as its `code` (which key on the
// board). They differ where one meaning has two keys: 0x5B and 0x5C are both "Meta", but
// "MetaLeft" and "MetaRight".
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
// No virtual key is in both this table and kNamedKeys, so the order in which the two are searched
// does not matter. The numpad operators give the same character twice because Shift does not
// change them.
constexpr TPunctuationKey kPunctuationKeys[] = {
    {0xBA, ';', ':', "Semicolon"},    {0xBB, '=', '+', "Equal"},       {0xBC, ',', '<', "Comma"},
    {0xBD, '-', '_', "Minus"},        {0xBE, '.', '>', "Period"},      {0xBF, '/', '?', "Slash"},
    {0xC0, '`', '~', "Backquote"},    {0xDB, '[', '{', "BracketLeft"}, {0xDC, '\\', '|', "Backslash"},
    {0xDD, ']', '}', "BracketRight"}, {0xDE, '\'', '"', "Quote"},     {0x6A, '*', '*', "NumpadMultiply"},
    {0x6B, '+', '+', "NumpadAdd"},    {0x6D, '-', '-', "NumpadSubtract"}, {0x6E, '.', '.', "NumpadDecimal"},
    {0x6F, '/', '/', "NumpadDivide"},
};

// The pointer goes into the constant table, so it stays valid for the life of the program; null
// means the key is not listed.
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

// The key's position, from the virtual key alone: neither modifiers nor text change it. The ranges
// count up from their first key, so 0x65 gives "Numpad5", 0x70 gives "F1" (0x70 - 0x6F) and 0x87
// gives "F24". An unknown key gives an empty string, and KeyEventParams then leaves `code` out.
std::string KeyCode(int vk) {
  if (vk >= 'A' && vk <= 'Z') return std::string("Key") + static_cast<char>(vk);
  if (vk >= '0' && vk <= '9') return std::string("Digit") + static_cast<char>(vk);
  if (vk >= 0x60 && vk <= 0x69) return "Numpad" + std::to_string(vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x6F);
  if (const auto* named = FindNamedKey(vk)) return named->Code;
  if (const auto* punctuation = FindPunctuationKey(vk)) return punctuation->Code;
  return {};
}

// The first source that knows the key wins: the typed text, then the function and named keys, then
// the event's character, and last the US layout. Named keys come before the character so that a
// key such as Enter or Delete is sent by its name, not as a control character.
std::string KeyName(const TCefKeyEvent& event, const std::string& text) {
  if (!text.empty()) return text;
  const int vk = event.windows_key_code;
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x6F);
  if (const auto* named = FindNamedKey(vk)) return named->Key;
  // Control characters are passed over here. A Ctrl+A that carries character 1 goes on to the
  // letter branch and is still named "a".
  if (event.character >= 0x20) return CodePointToUtf8(event.character);
  if (vk >= 'A' && vk <= 'Z') {
    const bool upper = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
    // Virtual keys of letters are the upper-case ASCII codes, so the lower-case letter is
    // computed: 0x51 is 'Q' with Shift and 'q' without.
    return std::string(1, static_cast<char>(upper ? vk : vk - 'A' + 'a'));
  }
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
  // The numpad digits lie at 0x60 to 0x69, so 0x65 becomes '0' + 5, the same "5" as the digit row
  // gives; only `code` tells the two keys apart.
  if (vk >= 0x60 && vk <= 0x69) return std::string(1, static_cast<char>('0' + vk - 0x60));
  if (const auto* punctuation = FindPunctuationKey(vk)) {
    const bool shifted = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
    return std::string(1, shifted ? punctuation->Shifted : punctuation->Plain);
  }
  return {};
}

}  // namespace

// The two sides number their bits differently, so each flag is tested by itself and flags without
// a counterpart are dropped. Ctrl+Shift gives 2 | 8 = 10.
int ProtocolModifiers(uint32_t flags) {
  int result = 0;
  if (flags & EVENTFLAG_ALT_DOWN) result |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) result |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) result |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) result |= 8;
  return result;
}

// Unlike `button`, which names one button, this is the set of all that are held: left and middle
// together give 1 | 4 = 5.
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
  // Reached only by a value outside the three cases.
  return "none";
}

namespace {

// These bits must stay the same as those of ProtocolButtons, because MouseClickParams sets and
// clears them in its result. An unknown button gives 0, which changes nothing in the mask.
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
  // The result is the same whether or not the event's flags already include the button that
  // changed. Releasing left while right is held, with flags giving 3, leaves 3 & ~1 = 2; pressing
  // left with no flags gives 0 | 1 = 1.
  buttons = mouseUp ? (buttons & ~ButtonBit(button)) : (buttons | ButtonBit(button));
  return {{"type", mouseUp ? "mouseReleased" : "mousePressed"},
          {"x", event.x},
          {"y", event.y},
          {"button", ProtocolButtonName(button)},
          {"buttons", buttons},
          {"clickCount", clickCount},
          {"modifiers", ProtocolModifiers(event.modifiers)}};
}

// A move has room for only one button name, so with several held the first of left, middle and
// right is named, while `buttons` still lists them all. On a leave the event's own position is
// ignored and (-1, -1) is sent, a point outside the page.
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

// Both axes change sign, not only the vertical one: deltas of 0 and 120 are sent as 0 and -120.
nlohmann::json MouseWheelParams(const TCefMouseEvent& event, int deltaX, int deltaY) {
  return {{"type", "mouseWheel"},
          {"x", event.x},
          {"y", event.y},
          {"deltaX", -deltaX},
          {"deltaY", -deltaY},
          {"modifiers", ProtocolModifiers(event.modifiers)}};
}

// Builds the params for all four kinds of key event. `text` is used for char events only, and
// `key`, `code` and `location` are left out when there is nothing to say, rather than sent empty.
nlohmann::json KeyEventParams(const TCefKeyEvent& event, const std::string& text) {
  // This start value also covers a kind that matches none of the cases, so `type` is never without
  // a value.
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
    // The unmodified character is used only when it is printable; a zero or a control code falls
    // back to the typed text, so the field is filled either way.
    params["unmodifiedText"] =
        event.unmodified_character >= 0x20 ? CodePointToUtf8(event.unmodified_character) : text;
  }
  // Other kinds pass an empty text, so that their name comes from the virtual key and the event's
  // character even if the caller handed in a text.
  const std::string key = KeyName(event, event.kind == KEYEVENT_CHAR ? text : std::string());
  if (!key.empty()) params["key"] = key;
  const std::string code = KeyCode(event.windows_key_code);
  if (!code.empty()) params["code"] = code;
  // The keypad flag is tested first, so a keypad key that also has a left or right flag still
  // reports 3. The numbers are those of the DOM's KeyboardEvent.location; its standard position,
  // 0, is expressed by leaving the field out.
  if (event.modifiers & EVENTFLAG_IS_KEY_PAD) {
    params["location"] = 3;
  } else if (event.modifiers & EVENTFLAG_IS_LEFT) {
    params["location"] = 1;
  } else if (event.modifiers & EVENTFLAG_IS_RIGHT) {
    params["location"] = 2;
  }
  return params;
}

// Gives one to four bytes by the size of the code point: the lead byte holds the top bits, and
// each following byte holds six more under 0x80. U+20AC gives E2 82 AC: 0xE0 | 2, 0x80 | 2, 0x80 |
// 0x2C. The value must be a real character, at most 0x10FFFF and no surrogate, since nothing here
// checks it; zero gives a string of one NUL byte.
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

// FHigh holds a leading surrogate until its partner comes. Zero can mean "none pending" because a
// leading surrogate is at least 0xD800.
std::optional<std::string> TUtf16Joiner::Push(char16_t unit) {
  constexpr uint32_t kReplacement = 0xFFFD;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A second leading surrogate in a row replaces the first, which then produces no text.
    FHigh = unit;
    return std::nullopt;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    const char16_t high = FHigh;
    FHigh = 0;
    // A trailing half without its partner becomes U+FFFD. Encoded as it is, it would be invalid
    // UTF-8, and nlohmann's dump throws on such a string by default.
    if (!high) return CodePointToUtf8(kReplacement);
    // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
    // the largest pair gives exactly 0x10FFFF, so the result is always in range for
    // CodePointToUtf8.
    return CodePointToUtf8(0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (unit - 0xDC00u));
  }
  // An ordinary unit ends a pair that was left open, so that an old leading half cannot join a
  // trailing one that comes later.
  FHigh = 0;
  return CodePointToUtf8(unit);
}

// The match is exact and case-sensitive; a level not listed here, "log" and "info" included,
// counts as information.
int ConsoleLevelSeverity(const std::string& level) {
  if (level == "debug" || level == "verbose") return LOGSEVERITY_VERBOSE;
  if (level == "warning") return LOGSEVERITY_WARNING;
  if (level == "error") return LOGSEVERITY_ERROR;
  return LOGSEVERITY_INFO;
}

// `details` must be an object, and its `text`, if present, a string: nlohmann's value() throws
// otherwise. The exception part is checked step by step and may be missing or of another type, in
// which case the text stands alone.
std::string UncaughtExceptionText(const nlohmann::json& details) {
  std::string text = details.value("text", "Uncaught");
  std::string what;
  if (const auto exception = details.find("exception"); exception != details.end() && exception->is_object()) {
    // A thrown Error has a description, while a thrown primitive may have only a value. A string
    // value is taken as it is, since dump would put quotes around it; `throw 42` with just the
    // value gives "Uncaught 42".
    if (exception->contains("description") && (*exception)["description"].is_string()) {
      what = (*exception)["description"].get<std::string>();
    } else if (exception->contains("value")) {
      const auto& value = (*exception)["value"];
      what = value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
  // The description of an Error goes on with its stack, one call per line, and a console line has
  // room for the first only: "Error: x" followed by stack lines becomes "Uncaught Error: x".
  // Without a line break, find gives npos and substr keeps everything.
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
  // Casting a double that does not fit in an int is undefined behaviour, so the clamp has to stay
  // inside the cast. 1e12 gives 1073741824, and -1.9 gives -1, as trunc goes toward zero.
  return static_cast<int>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

// Anything but an array gives an empty array, so the caller always gets a list.
nlohmann::json SessionCookiesToKeep(const nlohmann::json& cookies) {
  // Cookie fields that Storage.setCookies takes back; the rest (size, expires, session) describe
  // the stored cookie only.
  static const char* const kParamFields[] = {"name",     "value",        "domain",     "path",
                                             "secure",   "httpOnly",     "sameSite",   "priority",
                                             "sourceScheme", "sourcePort", "partitionKey"};
  nlohmann::json kept = nlohmann::json::array();
  if (!cookies.is_array()) return kept;
  for (const auto& cookie : cookies) {
    // A cookie without a `session` field counts as a stored one and is skipped, since only those
    // marked as session cookies are wanted.
    if (!cookie.is_object() || !cookie.value("session", false)) continue;
    nlohmann::json param = nlohmann::json::object();
    for (const char* field : kParamFields) {
      // A missing field stays missing instead of being sent as null, and values are copied
      // unchanged.
      if (cookie.contains(field)) param[field] = cookie[field];
    }
    kept.push_back(std::move(param));
  }
  return kept;
}

namespace {

struct TNetError {
  const char* Name;
  int Code;
};

// Chromium's net error numbers (net/base/net_error_list.h) of the errors a page load can end with.
constexpr TNetError kNetErrors[] = {
    {"ERR_IO_PENDING", -1},
    {"ERR_FAILED", -2},
    {"ERR_ABORTED", -3},
    {"ERR_INVALID_ARGUMENT", -4},
    {"ERR_INVALID_HANDLE", -5},
    {"ERR_FILE_NOT_FOUND", -6},
    {"ERR_TIMED_OUT", -7},
    {"ERR_FILE_TOO_BIG", -8},
    {"ERR_UNEXPECTED", -9},
    {"ERR_ACCESS_DENIED", -10},
    {"ERR_NOT_IMPLEMENTED", -11},
    {"ERR_INSUFFICIENT_RESOURCES", -12},
    {"ERR_OUT_OF_MEMORY", -13},
    {"ERR_UPLOAD_FILE_CHANGED", -14},
    {"ERR_SOCKET_NOT_CONNECTED", -15},
    {"ERR_FILE_EXISTS", -16},
    {"ERR_FILE_PATH_TOO_LONG", -17},
    {"ERR_FILE_NO_SPACE", -18},
    {"ERR_FILE_VIRUS_INFECTED", -19},
    {"ERR_BLOCKED_BY_CLIENT", -20},
    {"ERR_NETWORK_CHANGED", -21},
    {"ERR_BLOCKED_BY_ADMINISTRATOR", -22},
    {"ERR_SOCKET_IS_CONNECTED", -23},
    {"ERR_UPLOAD_STREAM_REWIND_NOT_SUPPORTED", -25},
    {"ERR_CONTEXT_SHUT_DOWN", -26},
    {"ERR_BLOCKED_BY_RESPONSE", -27},
    {"ERR_CLEARTEXT_NOT_PERMITTED", -29},
    {"ERR_BLOCKED_BY_CSP", -30},
    {"ERR_H2_OR_QUIC_REQUIRED", -31},
    {"ERR_BLOCKED_BY_ORB", -32},
    {"ERR_CONNECTION_CLOSED", -100},
    {"ERR_CONNECTION_RESET", -101},
    {"ERR_CONNECTION_REFUSED", -102},
    {"ERR_CONNECTION_ABORTED", -103},
    {"ERR_CONNECTION_FAILED", -104},
    {"ERR_NAME_NOT_RESOLVED", -105},
    {"ERR_INTERNET_DISCONNECTED", -106},
    {"ERR_SSL_PROTOCOL_ERROR", -107},
    {"ERR_ADDRESS_INVALID", -108},
    {"ERR_ADDRESS_UNREACHABLE", -109},
    {"ERR_SSL_CLIENT_AUTH_CERT_NEEDED", -110},
    {"ERR_TUNNEL_CONNECTION_FAILED", -111},
    {"ERR_NO_SSL_VERSIONS_ENABLED", -112},
    {"ERR_SSL_VERSION_OR_CIPHER_MISMATCH", -113},
    {"ERR_SSL_RENEGOTIATION_REQUESTED", -114},
    {"ERR_PROXY_AUTH_UNSUPPORTED", -115},
    {"ERR_BAD_SSL_CLIENT_AUTH_CERT", -117},
    {"ERR_CONNECTION_TIMED_OUT", -118},
    {"ERR_HOST_RESOLVER_QUEUE_TOO_LARGE", -119},
    {"ERR_SOCKS_CONNECTION_FAILED", -120},
    {"ERR_SOCKS_CONNECTION_HOST_UNREACHABLE", -121},
    {"ERR_ALPN_NEGOTIATION_FAILED", -122},
    {"ERR_SSL_NO_RENEGOTIATION", -123},
    {"ERR_PROXY_CONNECTION_FAILED", -130},
    {"ERR_MANDATORY_PROXY_CONFIGURATION_FAILED", -131},
    {"ERR_NAME_RESOLUTION_FAILED", -137},
    {"ERR_NETWORK_ACCESS_DENIED", -138},
    {"ERR_CERT_COMMON_NAME_INVALID", -200},
    {"ERR_CERT_DATE_INVALID", -201},
    {"ERR_CERT_AUTHORITY_INVALID", -202},
    {"ERR_CERT_CONTAINS_ERRORS", -203},
    {"ERR_CERT_NO_REVOCATION_MECHANISM", -204},
    {"ERR_CERT_UNABLE_TO_CHECK_REVOCATION", -205},
    {"ERR_CERT_REVOKED", -206},
    {"ERR_CERT_INVALID", -207},
    {"ERR_CERT_WEAK_SIGNATURE_ALGORITHM", -208},
    {"ERR_CERT_NON_UNIQUE_NAME", -210},
    {"ERR_CERT_WEAK_KEY", -211},
    {"ERR_CERT_NAME_CONSTRAINT_VIOLATION", -212},
    {"ERR_CERT_VALIDITY_TOO_LONG", -213},
    {"ERR_CERTIFICATE_TRANSPARENCY_REQUIRED", -214},
    {"ERR_INVALID_URL", -300},
    {"ERR_DISALLOWED_URL_SCHEME", -301},
    {"ERR_UNKNOWN_URL_SCHEME", -302},
    {"ERR_INVALID_REDIRECT", -303},
    {"ERR_TOO_MANY_REDIRECTS", -310},
    {"ERR_UNSAFE_REDIRECT", -311},
    {"ERR_UNSAFE_PORT", -312},
    {"ERR_INVALID_RESPONSE", -320},
    {"ERR_INVALID_CHUNKED_ENCODING", -321},
    {"ERR_METHOD_NOT_SUPPORTED", -322},
    {"ERR_UNEXPECTED_PROXY_AUTH", -323},
    {"ERR_EMPTY_RESPONSE", -324},
    {"ERR_RESPONSE_HEADERS_TOO_BIG", -325},
    {"ERR_CONTENT_DECODING_FAILED", -330},
    {"ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH", -346},
    {"ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION", -349},
    {"ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION", -350},
    {"ERR_INSECURE_RESPONSE", -501},
    {"ERR_DNS_MALFORMED_RESPONSE", -800},
    {"ERR_DNS_SERVER_REQUIRES_TCP", -801},
    {"ERR_DNS_SERVER_FAILED", -802},
    {"ERR_DNS_TIMED_OUT", -803},
    {"ERR_DNS_CACHE_MISS", -804},
    {"ERR_DNS_SEARCH_EMPTY", -805},
    {"ERR_DNS_SORT_ERROR", -806},
};

// Shared by both lookups below, so that names with and without the prefix compare equal.
constexpr std::string_view kNetPrefix = "net::";

// ASCII only, whatever the locale; and strchr would count the terminating NUL as found.
bool IsTokenCharacter(unsigned char c) {
  constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

// The position in this string is the six-bit value it stands for, so the order must not change: 0
// is 'A', 26 is 'a', 52 is '0', 63 is '/'.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// substr shortens its count to what is there, so a text shorter than the prefix is no problem.
// Only a prefix at the very start is removed, and only once.
std::string NetErrorName(std::string_view errorText) {
  if (errorText.substr(0, kNetPrefix.size()) == kNetPrefix) errorText.remove_prefix(kNetPrefix.size());
  return std::string(errorText);
}

// The comparison is exact after the prefix is removed: "net::ERR_TIMED_OUT" gives -7. An empty
// name ends at the fallback like an unknown one.
int NetErrorCode(std::string_view name) {
  const std::string bare = NetErrorName(name);
  for (const auto& error : kNetErrors) {
    if (bare == error.Name) return error.Code;
  }
  return -2;
}

bool IsValidHeaderName(std::string_view name) {
  // The empty name needs its own test, because all_of is true for an empty range.
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return IsTokenCharacter(static_cast<unsigned char>(c)); });
}

// The explicit length of 3 brings the NUL into the set; built from the literal alone, the view
// would end before it. An empty value is allowed.
bool IsValidHeaderValue(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool IsForbiddenExtraHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"connection", "content-length", "cookie2",           "host",
                                                "keep-alive", "origin",         "te",                "trailer",
                                                "transfer-encoding", "upgrade"};
  // Header names ignore case, and the list and both prefixes are written in lower case, so the
  // name is lowered once before all comparisons.
  const std::string lower = AsciiLower(name);
  if (lower.starts_with("proxy-") || lower.starts_with("sec-")) return true;
  return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

nlohmann::json ExtraHeadersObject(const TCefHeaderList& headers) {
  // Keyed by the lower-case name, so a later spelling of the same header replaces an earlier one.
  std::vector<std::pair<std::string, const std::pair<std::string, std::string>*>> kept;
  // The loop must run by reference: `kept` stores pointers to the entries of `headers`, and
  // pointers to a copy would dangle after each round.
  for (const auto& header : headers) {
    if (!IsValidHeaderName(header.first) || !IsValidHeaderValue(header.second) || IsForbiddenExtraHeader(header.first))
      continue;
    const std::string key = AsciiLower(header.first);
    // JSON keys are case-sensitive, so without this step both spellings would be sent. X-A: 1
    // followed by x-a: 2 leaves only x-a: 2. Dropped entries never get here, so an invalid later
    // one does not remove a valid earlier one.
    std::erase_if(kept, [&](const auto& entry) { return entry.first == key; });
    kept.emplace_back(key, &header);
  }
  nlohmann::json object = nlohmann::json::object();
  // The header goes out in the caller's spelling; the lower-case key served only for the
  // comparison.
  for (const auto& entry : kept) object[entry.second->first] = entry.second->second;
  return object;
}

// The order decides combinations: middle or Ctrl is tested before Shift, and Shift before Alt.
// Ctrl+Alt therefore opens a background tab, and Shift+Alt a window.
TCefWindowOpenDisposition DispositionFromClick(TCefMouseButtonType button, uint32_t flags) {
  const bool shift = flags & EVENTFLAG_SHIFT_DOWN;
  if (button == MBT_MIDDLE || (flags & EVENTFLAG_CONTROL_DOWN))
    return shift ? WOD_NEW_FOREGROUND_TAB : WOD_NEW_BACKGROUND_TAB;
  if (shift) return WOD_NEW_WINDOW;
  if (flags & EVENTFLAG_ALT_DOWN) return WOD_SAVE_TO_DISK;
  return WOD_CURRENT_TAB;
}

TCefWindowOpenDisposition DispositionOfWindowOpen(const nlohmann::json& windowFeatures,
                                                  std::optional<TCefWindowOpenDisposition> fromClick) {
  // The features list the window's bars that stay on: a tab keeps its toolbar, a popup has none.
  bool toolbar = false, popup = false, background = false;
  // Anything but an array leaves all three flags false, which the next step reads as a popup;
  // entries that are not strings are skipped.
  if (windowFeatures.is_array()) {
    for (const auto& feature : windowFeatures) {
      if (!feature.is_string()) continue;
      const std::string text = feature.get<std::string>();
      toolbar = toolbar || text == "toolbar";
      popup = popup || text == "popup";
      background = background || text == "background";
    }
  }
  // A missing toolbar is enough to make it a popup, so an empty list gives WOD_NEW_POPUP, and
  // "toolbar" alone a foreground tab unless the click says otherwise.
  popup = popup || !toolbar;
  // The user's modifiers override the page's wish, except that a window asked for as a popup
  // keeps its popup form.
  if (fromClick && *fromClick != WOD_CURRENT_TAB && *fromClick != WOD_SAVE_TO_DISK &&
      !(popup && *fromClick == WOD_NEW_WINDOW))
    return *fromClick;
  // Clicks that asked for the current tab or a download also end here, as neither names a new
  // place. A Shift click gives a popup if the page asked for one, but a Ctrl click on the same
  // link has already returned its background tab.
  if (popup) return WOD_NEW_POPUP;
  return background ? WOD_NEW_BACKGROUND_TAB : WOD_NEW_FOREGROUND_TAB;
}

std::string HtmlDataUrl(std::string_view html) {
  std::string url = "data:text/html;base64,";
  // Every started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  url.reserve(url.size() + (html.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for a text shorter than two
  // bytes.
  for (; i + 2 < html.size(); i += 3) {
    // Each byte goes through unsigned char first: where char is signed, a byte from 0x80 up would
    // be extended with ones and spoil the bits of its neighbours.
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(html[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(html[i + 1])) << 8 |
                       static_cast<unsigned char>(html[i + 2]);
    url += kBase64[n >> 18];
    url += kBase64[(n >> 12) & 63];
    url += kBase64[(n >> 6) & 63];
    url += kBase64[n & 63];
  }
  // One or two bytes are left over, and the missing ones count as zero bits, with '=' marking
  // each. "Hi" gives n = 0x486900 and so "SGk="; a single byte ends in "==". An empty text adds
  // nothing to the prefix.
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
