#pragma once
// The original's keyboard rules, on keyboard messages in its own terms: the event flags of a key
// message, the key event built from it, and the application-wide hook that forwards the six
// keyboard messages to the engine while the drawing surface has the keyboard focus.
#include <cstdint>
#include <optional>

#include "input/key_state.h"
#include "input/virtual_keys.h"
#include "platform/cef/cef_types.h"
#include "platform/cef/chromium.h"

namespace lv {

// Event flags of a keyboard message: held modifiers and lock keys from AKeyState, then the
// key-pad and side flags from wParam read as a virtual-key code (for character messages too).
uint32_t KeyMessageModifiers(uint32_t wParam, int32_t lParam, const IKeyState& AKeyState);

// The engine event for one of the six keyboard messages; none for any other message.
std::optional<TCefKeyEvent> KeyMessageEvent(const TKeyMessage& AMsg, const IKeyState& AKeyState);

// The hook: while paDraw has the keyboard focus, sends the key event of a keyboard message and
// sets AHandled as the original did (a plain key-down only for Tab and the arrows). Any other
// message, or any message without the focus, leaves AHandled as it was.
void AppEventsMessage(TChromium& AChromium, const TKeyMessage& AMsg, bool APaDrawFocused, const IKeyState& AKeyState,
                      bool& AHandled);

}  // namespace lv
