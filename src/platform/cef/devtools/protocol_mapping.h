#pragma once
// Translations between the engine's records and the DevTools protocol's JSON, kept free of I/O so
// each rule is tested as a table.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/cef/cef_types.h"

namespace lv {

// EVENTFLAG_* to the protocol's modifiers: Alt 1, Ctrl 2, Meta 4, Shift 8.
int ProtocolModifiers(uint32_t eventFlags);
// EVENTFLAG_*_MOUSE_BUTTON to the protocol's `buttons`: left 1, right 2, middle 4.
int ProtocolButtons(uint32_t eventFlags);
const char* ProtocolButtonName(TCefMouseButtonType button);

nlohmann::json MouseClickParams(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                int clickCount);
// A leave moves the mouse off the page, so hover states end as when a real mouse leaves.
nlohmann::json MouseMoveParams(const TCefMouseEvent& event, bool mouseLeave);
// Ours: positive deltaY scrolls up; the protocol's positive deltaY scrolls down.
nlohmann::json MouseWheelParams(const TCefMouseEvent& event, int deltaX, int deltaY);
// `text`: the character as UTF-8 (char events only; see TUtf16Joiner).
nlohmann::json KeyEventParams(const TCefKeyEvent& event, const std::string& text);

// Key events carry one UTF-16 unit each; a surrogate pair arrives as two char events.
class TUtf16Joiner {
 public:
  // The UTF-8 text once a whole character is known; nothing for a leading surrogate.
  std::optional<std::string> Push(char16_t unit);

 private:
  char16_t FHigh = 0;
};
std::string CodePointToUtf8(uint32_t codePoint);

// Console.messageAdded's level to the engine's log severity.
int ConsoleLevelSeverity(const std::string& level);
// The engine's console line for Runtime.exceptionThrown's exceptionDetails: "Uncaught " plus the
// first line of the exception's description.
std::string UncaughtExceptionText(const nlohmann::json& exceptionDetails);

// Logical (view) pixels to device pixels and back, rounding down.
int LogicalToDevice(int value, float scale);
int DeviceToLogical(int value, float scale);
TCefRect DeviceToLogical(const TCefRect& rect, float scale);

// An integer field of a protocol object, whatever the message holds there: `fallback` when the
// field is missing or not a number; numbers are truncated and clamped to +-2^30, so that adding a
// line or pixel offset to the result cannot overflow.
int JsonInt(const nlohmann::json& object, const char* key, int fallback);

// The session cookies of a Storage.getCookies answer, as Storage.setCookies takes them back.
nlohmann::json SessionCookiesToKeep(const nlohmann::json& cookies);

}  // namespace lv
