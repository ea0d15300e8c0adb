#pragma once
// Translations between the engine's records and the DevTools protocol's JSON, kept free of I/O so
// each rule is tested as a table. One header, defined by domain: input_mapping.cpp,
// page_mapping.cpp (console, exceptions, windows the page opens), network_mapping.cpp (net errors,
// headers, cookies).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cef/cef_types.h"
#include "platform/cef/engine_backend.h"

namespace lv {

// Input (input_mapping.cpp)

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

// Page and runtime (page_mapping.cpp)

// Console.messageAdded's level to the engine's log severity.
int ConsoleLevelSeverity(const std::string& level);
// The engine's console line for Runtime.exceptionThrown's exceptionDetails: "Uncaught " plus the
// first line of the exception's description.
std::string UncaughtExceptionText(const nlohmann::json& exceptionDetails);

// An integer field of a protocol object, whatever the message holds there: `fallback` when the
// field is missing or not a number; numbers are truncated and clamped to +-2^30, so that adding a
// line or pixel offset to the result cannot overflow.
int JsonInt(const nlohmann::json& object, const char* key, int fallback);

// Where a click opens a link, as the browser decides it: middle or Ctrl a tab (Shift too: in the
// foreground), Shift alone a window, Alt a download, anything else the same tab.
TCefWindowOpenDisposition DispositionFromClick(TCefMouseButtonType button, uint32_t eventFlags);
// Where a window the page opens goes, from Page.windowOpen's windowFeatures (the bars it keeps,
// "background", "width=..."), or from the click that opened it when that asked for a new tab or
// window.
TCefWindowOpenDisposition DispositionOfWindowOpen(const std::vector<std::string>& windowFeatures,
                                                  std::optional<TCefWindowOpenDisposition> fromClick);

// data:text/html;base64, of the text's bytes.
std::string HtmlDataUrl(std::string_view html);

// Network and storage (network_mapping.cpp)

// Chromium's net error number for its name, with or without the "net::" in front ("net::ERR_
// CONNECTION_REFUSED" gives -102); a name we do not know gives -2 (ERR_FAILED), never -3.
int NetErrorCode(std::string_view name);
// The name without "net::", as the engine's load-error event spells it.
std::string NetErrorName(std::string_view errorText);

// What Network.setExtraHTTPHeaders accepts: a name of RFC 9110 token characters, a value without
// CR, LF or NUL. The browser refuses the whole set for one bad entry.
bool IsValidHeaderName(std::string_view name);
bool IsValidHeaderValue(std::string_view value);
// Names the browser takes into the set but then fails requests for (ERR_INVALID_ARGUMENT): the
// connection's own headers and Proxy-* on every request, Origin and Sec-* on sub-resources.
bool IsForbiddenExtraHeader(std::string_view name);
// The headers object of Network.setExtraHTTPHeaders: invalid and forbidden entries dropped, and
// of names that differ only in case (the same header) the last one kept.
nlohmann::json ExtraHeadersObject(const TCefHeaderList& headers);

// The session cookies of a Storage.getCookies answer, as Storage.setCookies takes them back.
nlohmann::json SessionCookiesToKeep(const nlohmann::json& cookies);

}  // namespace lv
