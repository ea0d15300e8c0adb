/*
 * Translates keyboard messages into engine key events and decides whether the application should
 * go on processing them. The hook first checks the focus, then builds the event, whose flags come
 * from the key state as it stands at that moment, and sends it. The key state must therefore
 * already include the transition that the message reports. Nothing is kept between calls.
 */
#include "input/key_messages.h"

namespace lv {

uint32_t KeyMessageModifiers(uint32_t wParam, int32_t lParam, const IKeyState& AKeyState) {
  uint32_t result = 0;
  if (KeyIsDown(AKeyState, VK_SHIFT)) result |= EVENTFLAG_SHIFT_DOWN;
  if (KeyIsDown(AKeyState, VK_CONTROL)) result |= EVENTFLAG_CONTROL_DOWN;
  if (KeyIsDown(AKeyState, VK_MENU)) result |= EVENTFLAG_ALT_DOWN;
  if (KeyIsToggled(AKeyState, VK_NUMLOCK)) result |= EVENTFLAG_NUM_LOCK_ON;
  if (KeyIsToggled(AKeyState, VK_CAPITAL)) result |= EVENTFLAG_CAPS_LOCK_ON;

  const bool extended = (static_cast<uint32_t>(lParam) & KF_EXTENDED) != 0;
  // Left wins when both sides are down, and neither flag is set when the state knows no side. A
  // release whose own side is already cleared from the state gets a flag only if a key of that
  // family is still down on a known side.
  const auto side = [&](uint32_t left, uint32_t right) -> uint32_t {
    if (KeyIsDown(AKeyState, left)) return EVENTFLAG_IS_LEFT;
    if (KeyIsDown(AKeyState, right)) return EVENTFLAG_IS_RIGHT;
    return 0;
  };
  switch (wParam) {
    case VK_RETURN:
      if (extended) result |= EVENTFLAG_IS_KEY_PAD;
      break;
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
      if (!extended) result |= EVENTFLAG_IS_KEY_PAD;
      break;
    case VK_CLEAR:
    case VK_NUMLOCK:
      result |= EVENTFLAG_IS_KEY_PAD;
      break;
    case VK_SHIFT:
      result |= side(VK_LSHIFT, VK_RSHIFT);
      break;
    case VK_CONTROL:
      result |= side(VK_LCONTROL, VK_RCONTROL);
      break;
    case VK_MENU:
      result |= side(VK_LMENU, VK_RMENU);
      break;
    case VK_LWIN:
      result |= EVENTFLAG_IS_LEFT;
      break;
    case VK_RWIN:
      result |= EVENTFLAG_IS_RIGHT;
      break;
    default:
      // Two ranges, because VK_SEPARATOR lies between VK_ADD and VK_SUBTRACT and is left out.
      // Character messages pass through here too: the letter a is 0x61, the value of VK_NUMPAD1,
      // so it gets the key-pad flag.
      if ((wParam >= VK_NUMPAD0 && wParam <= VK_ADD) || (wParam >= VK_SUBTRACT && wParam <= VK_DIVIDE))
        result |= EVENTFLAG_IS_KEY_PAD;
      break;
  }
  return result;
}

std::optional<TCefKeyEvent> KeyMessageEvent(const TKeyMessage& AMsg, const IKeyState& AKeyState) {
  TCefKeyEvent event;
  switch (AMsg.Message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      event.kind = KEYEVENT_RAWKEYDOWN;
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      event.kind = KEYEVENT_KEYUP;
      break;
    case WM_CHAR:
    case WM_SYSCHAR:
      event.kind = KEYEVENT_CHAR;
      break;
    default:
      return std::nullopt;
  }
  event.is_system_key = (AMsg.Message == WM_SYSKEYDOWN || AMsg.Message == WM_SYSKEYUP || AMsg.Message == WM_SYSCHAR);
  event.modifiers = KeyMessageModifiers(AMsg.WParam, AMsg.LParam, AKeyState);
  // A virtual-key code for key-down and key-up, but the typed UTF-16 unit for character messages;
  // the two character fields below stay zero in either case.
  event.windows_key_code = static_cast<int32_t>(AMsg.WParam);
  event.native_key_code = AMsg.LParam;
  event.character = 0;
  event.unmodified_character = 0;
  event.focus_on_editable_field = 0;
  return event;
}

void AppEventsMessage(TChromium& AChromium, const TKeyMessage& AMsg, bool APaDrawFocused, const IKeyState& AKeyState,
                      bool& AHandled) {
  if (!APaDrawFocused) return;
  const std::optional<TCefKeyEvent> event = KeyMessageEvent(AMsg, AKeyState);
  if (!event) return;
  AChromium.SendKeyEvent(*event);
  // A key-down left unhandled is what lets TKeyboardInput go on to the character messages.
  // WM_SYSKEYDOWN takes the other branch and is handled, so no characters follow it while the
  // surface has the focus.
  if (AMsg.Message == WM_KEYDOWN)
    AHandled = AMsg.WParam == VK_TAB || (AMsg.WParam >= VK_LEFT && AMsg.WParam <= VK_DOWN);
  else
    AHandled = true;
}

}  // namespace lv
