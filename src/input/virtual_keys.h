#pragma once
// The keyboard vocabulary of the original window system: virtual-key codes, the six keyboard
// messages and their lParam layout. The keyboard rules are written against these, so local keys
// are first translated into them (qt_keys.h) and the rules then run unchanged.
#include <cstdint>

namespace lv {

inline constexpr uint32_t VK_BACK = 0x08;
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_CLEAR = 0x0C;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_SHIFT = 0x10;
inline constexpr uint32_t VK_CONTROL = 0x11;
inline constexpr uint32_t VK_MENU = 0x12;
inline constexpr uint32_t VK_PAUSE = 0x13;
inline constexpr uint32_t VK_CAPITAL = 0x14;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_PRIOR = 0x21;
inline constexpr uint32_t VK_NEXT = 0x22;
inline constexpr uint32_t VK_END = 0x23;
inline constexpr uint32_t VK_HOME = 0x24;
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_SNAPSHOT = 0x2C;
inline constexpr uint32_t VK_INSERT = 0x2D;
inline constexpr uint32_t VK_DELETE = 0x2E;
// '0'..'9' and 'A'..'Z' are their own ASCII codes.
inline constexpr uint32_t VK_LWIN = 0x5B;
inline constexpr uint32_t VK_RWIN = 0x5C;
inline constexpr uint32_t VK_APPS = 0x5D;
inline constexpr uint32_t VK_NUMPAD0 = 0x60;
inline constexpr uint32_t VK_NUMPAD9 = 0x69;
inline constexpr uint32_t VK_MULTIPLY = 0x6A;
inline constexpr uint32_t VK_ADD = 0x6B;
inline constexpr uint32_t VK_SEPARATOR = 0x6C;
inline constexpr uint32_t VK_SUBTRACT = 0x6D;
inline constexpr uint32_t VK_DECIMAL = 0x6E;
inline constexpr uint32_t VK_DIVIDE = 0x6F;
inline constexpr uint32_t VK_F1 = 0x70;
inline constexpr uint32_t VK_F4 = 0x73;
inline constexpr uint32_t VK_F10 = 0x79;
inline constexpr uint32_t VK_F24 = 0x87;
inline constexpr uint32_t VK_NUMLOCK = 0x90;
inline constexpr uint32_t VK_SCROLL = 0x91;
inline constexpr uint32_t VK_LSHIFT = 0xA0;
inline constexpr uint32_t VK_RSHIFT = 0xA1;
inline constexpr uint32_t VK_LCONTROL = 0xA2;
inline constexpr uint32_t VK_RCONTROL = 0xA3;
inline constexpr uint32_t VK_LMENU = 0xA4;
inline constexpr uint32_t VK_RMENU = 0xA5;
inline constexpr uint32_t VK_OEM_1 = 0xBA;
inline constexpr uint32_t VK_OEM_PLUS = 0xBB;
inline constexpr uint32_t VK_OEM_COMMA = 0xBC;
inline constexpr uint32_t VK_OEM_MINUS = 0xBD;
inline constexpr uint32_t VK_OEM_PERIOD = 0xBE;
inline constexpr uint32_t VK_OEM_2 = 0xBF;
inline constexpr uint32_t VK_OEM_3 = 0xC0;
inline constexpr uint32_t VK_OEM_4 = 0xDB;
inline constexpr uint32_t VK_OEM_5 = 0xDC;
inline constexpr uint32_t VK_OEM_6 = 0xDD;
inline constexpr uint32_t VK_OEM_7 = 0xDE;
inline constexpr uint32_t VK_OEM_102 = 0xE2;

inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_DEADCHAR = 0x0103;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_SYSCHAR = 0x0106;
inline constexpr uint32_t WM_SYSDEADCHAR = 0x0107;

// lParam of a keyboard message.
inline constexpr uint32_t KF_EXTENDED = 1u << 24;
inline constexpr uint32_t KF_ALTDOWN = 1u << 29;   // context code
inline constexpr uint32_t KF_REPEAT = 1u << 30;    // the key was down before this message
inline constexpr uint32_t KF_UP = 1u << 31;        // transition state: the key is being released

// One queued keyboard message, as the application-wide hook sees it.
struct TKeyMessage {
  uint32_t Message = 0;
  uint32_t WParam = 0;
  int32_t LParam = 0;
  friend bool operator==(const TKeyMessage&, const TKeyMessage&) = default;
};

// A physical key in the original's terms: the code a key message carries in wParam (the generic
// VK_SHIFT, VK_CONTROL, VK_MENU for either side), its set-1 scan code and the extended-key bit.
struct TVirtualKey {
  uint32_t Code = 0;
  uint8_t ScanCode = 0;
  bool Extended = false;
  friend bool operator==(const TVirtualKey&, const TVirtualKey&) = default;
};

// lParam for one key transition with a repeat count of 1.
inline int32_t MakeKeyLParam(const TVirtualKey& AKey, bool AAltContext, bool APreviouslyDown, bool AKeyUp) {
  uint32_t value = 1u | (static_cast<uint32_t>(AKey.ScanCode) << 16);
  if (AKey.Extended) value |= KF_EXTENDED;
  if (AAltContext) value |= KF_ALTDOWN;
  if (APreviouslyDown) value |= KF_REPEAT;
  if (AKeyUp) value |= KF_UP;
  return static_cast<int32_t>(value);
}

// The side-specific code of a modifier key (VK_LSHIFT for the left Shift, ...), or the code itself
// for every other key. The right Shift has its own scan code; right Ctrl and Alt are extended.
inline uint32_t SidedVirtualKey(const TVirtualKey& AKey) {
  switch (AKey.Code) {
    case VK_SHIFT:
      return AKey.ScanCode == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL:
      return AKey.Extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU:
      return AKey.Extended ? VK_RMENU : VK_LMENU;
    default:
      return AKey.Code;
  }
}

}  // namespace lv
