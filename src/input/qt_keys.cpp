#include "input/qt_keys.h"

#include <vector>

namespace lv {
namespace {

struct TKeyRow {
  uint32_t VirtualKey;
  uint8_t ScanCode;  // set 1, without the E0 prefix of extended keys
  bool Extended;
  uint8_t Evdev;     // the kernel's key code of the key's position
  int QtKey;
  bool Keypad;       // the toolkit reports the key with Qt::KeypadModifier
  uint32_t Keysym;
};

// A key whose toolkit code and keysym are both its ASCII character.
constexpr TKeyRow Ascii(char ACharacter, uint32_t AVirtualKey, uint8_t AScanCode) {
  return {AVirtualKey, AScanCode, false, AScanCode, ACharacter, false, static_cast<uint32_t>(ACharacter)};
}

std::vector<TKeyRow> BuildKeyTable() {
  std::vector<TKeyRow> rows = {
      // Letters: the main block's scan codes equal the kernel's key codes.
      Ascii('A', 'A', 0x1E), Ascii('B', 'B', 0x30), Ascii('C', 'C', 0x2E), Ascii('D', 'D', 0x20),
      Ascii('E', 'E', 0x12), Ascii('F', 'F', 0x21), Ascii('G', 'G', 0x22), Ascii('H', 'H', 0x23),
      Ascii('I', 'I', 0x17), Ascii('J', 'J', 0x24), Ascii('K', 'K', 0x25), Ascii('L', 'L', 0x26),
      Ascii('M', 'M', 0x32), Ascii('N', 'N', 0x31), Ascii('O', 'O', 0x18), Ascii('P', 'P', 0x19),
      Ascii('Q', 'Q', 0x10), Ascii('R', 'R', 0x13), Ascii('S', 'S', 0x1F), Ascii('T', 'T', 0x14),
      Ascii('U', 'U', 0x16), Ascii('V', 'V', 0x2F), Ascii('W', 'W', 0x11), Ascii('X', 'X', 0x2D),
      Ascii('Y', 'Y', 0x15), Ascii('Z', 'Z', 0x2C),
      // Digits, then what Shift makes of them on the US layout.
      Ascii('1', '1', 0x02), Ascii('2', '2', 0x03), Ascii('3', '3', 0x04), Ascii('4', '4', 0x05),
      Ascii('5', '5', 0x06), Ascii('6', '6', 0x07), Ascii('7', '7', 0x08), Ascii('8', '8', 0x09),
      Ascii('9', '9', 0x0A), Ascii('0', '0', 0x0B),
      Ascii('!', '1', 0x02), Ascii('@', '2', 0x03), Ascii('#', '3', 0x04), Ascii('$', '4', 0x05),
      Ascii('%', '5', 0x06), Ascii('^', '6', 0x07), Ascii('&', '7', 0x08), Ascii('*', '8', 0x09),
      Ascii('(', '9', 0x0A), Ascii(')', '0', 0x0B),
      // Punctuation by US position, unshifted and shifted.
      Ascii(';', VK_OEM_1, 0x27), Ascii(':', VK_OEM_1, 0x27),
      Ascii('=', VK_OEM_PLUS, 0x0D), Ascii('+', VK_OEM_PLUS, 0x0D),
      Ascii(',', VK_OEM_COMMA, 0x33), Ascii('<', VK_OEM_COMMA, 0x33),
      Ascii('-', VK_OEM_MINUS, 0x0C), Ascii('_', VK_OEM_MINUS, 0x0C),
      Ascii('.', VK_OEM_PERIOD, 0x34), Ascii('>', VK_OEM_PERIOD, 0x34),
      Ascii('/', VK_OEM_2, 0x35), Ascii('?', VK_OEM_2, 0x35),
      Ascii('`', VK_OEM_3, 0x29), Ascii('~', VK_OEM_3, 0x29),
      Ascii('[', VK_OEM_4, 0x1A), Ascii('{', VK_OEM_4, 0x1A),
      Ascii('\\', VK_OEM_5, 0x2B), Ascii('|', VK_OEM_5, 0x2B),
      Ascii(']', VK_OEM_6, 0x1B), Ascii('}', VK_OEM_6, 0x1B),
      Ascii('\'', VK_OEM_7, 0x28), Ascii('"', VK_OEM_7, 0x28),
      {VK_OEM_102, 0x56, false, 86, 0, false, 0},  // the extra key of ISO keyboards: position only
      Ascii(' ', VK_SPACE, 0x39),

      {VK_BACK, 0x0E, false, 14, Qt::Key_Backspace, false, 0xff08},
      {VK_TAB, 0x0F, false, 15, Qt::Key_Tab, false, 0xff09},
      {VK_TAB, 0x0F, false, 15, Qt::Key_Backtab, false, 0xfe20},
      {VK_RETURN, 0x1C, false, 28, Qt::Key_Return, false, 0xff0d},
      {VK_RETURN, 0x1C, true, 96, Qt::Key_Enter, true, 0xff8d},
      {VK_ESCAPE, 0x01, false, 1, Qt::Key_Escape, false, 0xff1b},
      {VK_PAUSE, 0x45, false, 119, Qt::Key_Pause, false, 0xff13},
      {VK_SNAPSHOT, 0x37, true, 99, Qt::Key_Print, false, 0xff61},
      {VK_APPS, 0x5D, true, 127, Qt::Key_Menu, false, 0xff67},
      {VK_CAPITAL, 0x3A, false, 58, Qt::Key_CapsLock, false, 0xffe5},
      {VK_NUMLOCK, 0x45, true, 69, Qt::Key_NumLock, false, 0xff7f},
      {VK_SCROLL, 0x46, false, 70, Qt::Key_ScrollLock, false, 0xff14},

      // Modifiers: for each toolkit code the left key first, which is taken when nothing tells.
      {VK_SHIFT, 0x2A, false, 42, Qt::Key_Shift, false, 0xffe1},
      {VK_SHIFT, 0x36, false, 54, Qt::Key_Shift, false, 0xffe2},
      {VK_CONTROL, 0x1D, false, 29, Qt::Key_Control, false, 0xffe3},
      {VK_CONTROL, 0x1D, true, 97, Qt::Key_Control, false, 0xffe4},
      {VK_MENU, 0x38, false, 56, Qt::Key_Alt, false, 0xffe9},
      {VK_MENU, 0x38, true, 100, Qt::Key_Alt, false, 0xffea},
      {VK_MENU, 0x38, true, 100, Qt::Key_AltGr, false, 0xfe03},
      {VK_LWIN, 0x5B, true, 125, Qt::Key_Meta, false, 0xffe7},
      {VK_RWIN, 0x5C, true, 126, Qt::Key_Meta, false, 0xffe8},
      {VK_LWIN, 0x5B, true, 125, Qt::Key_Super_L, false, 0xffeb},
      {VK_RWIN, 0x5C, true, 126, Qt::Key_Super_R, false, 0xffec},

      // The navigation block between the main block and the keypad: extended.
      {VK_HOME, 0x47, true, 102, Qt::Key_Home, false, 0xff50},
      {VK_LEFT, 0x4B, true, 105, Qt::Key_Left, false, 0xff51},
      {VK_UP, 0x48, true, 103, Qt::Key_Up, false, 0xff52},
      {VK_RIGHT, 0x4D, true, 106, Qt::Key_Right, false, 0xff53},
      {VK_DOWN, 0x50, true, 108, Qt::Key_Down, false, 0xff54},
      {VK_PRIOR, 0x49, true, 104, Qt::Key_PageUp, false, 0xff55},
      {VK_NEXT, 0x51, true, 109, Qt::Key_PageDown, false, 0xff56},
      {VK_END, 0x4F, true, 107, Qt::Key_End, false, 0xff57},
      {VK_INSERT, 0x52, true, 110, Qt::Key_Insert, false, 0xff63},
      {VK_DELETE, 0x53, true, 111, Qt::Key_Delete, false, 0xffff},

      // The keypad with Num Lock off: the same codes, not extended.
      {VK_HOME, 0x47, false, 71, Qt::Key_Home, true, 0xff95},
      {VK_LEFT, 0x4B, false, 75, Qt::Key_Left, true, 0xff96},
      {VK_UP, 0x48, false, 72, Qt::Key_Up, true, 0xff97},
      {VK_RIGHT, 0x4D, false, 77, Qt::Key_Right, true, 0xff98},
      {VK_DOWN, 0x50, false, 80, Qt::Key_Down, true, 0xff99},
      {VK_PRIOR, 0x49, false, 73, Qt::Key_PageUp, true, 0xff9a},
      {VK_NEXT, 0x51, false, 81, Qt::Key_PageDown, true, 0xff9b},
      {VK_END, 0x4F, false, 79, Qt::Key_End, true, 0xff9c},
      {VK_CLEAR, 0x4C, false, 76, Qt::Key_Clear, true, 0xff9d},
      {VK_INSERT, 0x52, false, 82, Qt::Key_Insert, true, 0xff9e},
      {VK_DELETE, 0x53, false, 83, Qt::Key_Delete, true, 0xff9f},

      // The keypad with Num Lock on, and its operators.
      {VK_NUMPAD0 + 0, 0x52, false, 82, Qt::Key_0, true, 0xffb0},
      {VK_NUMPAD0 + 1, 0x4F, false, 79, Qt::Key_1, true, 0xffb1},
      {VK_NUMPAD0 + 2, 0x50, false, 80, Qt::Key_2, true, 0xffb2},
      {VK_NUMPAD0 + 3, 0x51, false, 81, Qt::Key_3, true, 0xffb3},
      {VK_NUMPAD0 + 4, 0x4B, false, 75, Qt::Key_4, true, 0xffb4},
      {VK_NUMPAD0 + 5, 0x4C, false, 76, Qt::Key_5, true, 0xffb5},
      {VK_NUMPAD0 + 6, 0x4D, false, 77, Qt::Key_6, true, 0xffb6},
      {VK_NUMPAD0 + 7, 0x47, false, 71, Qt::Key_7, true, 0xffb7},
      {VK_NUMPAD0 + 8, 0x48, false, 72, Qt::Key_8, true, 0xffb8},
      {VK_NUMPAD0 + 9, 0x49, false, 73, Qt::Key_9, true, 0xffb9},
      {VK_MULTIPLY, 0x37, false, 55, Qt::Key_Asterisk, true, 0xffaa},
      {VK_ADD, 0x4E, false, 78, Qt::Key_Plus, true, 0xffab},
      {VK_SEPARATOR, 0x7E, false, 121, Qt::Key_Comma, true, 0xffac},
      {VK_SUBTRACT, 0x4A, false, 74, Qt::Key_Minus, true, 0xffad},
      {VK_DECIMAL, 0x53, false, 83, Qt::Key_Period, true, 0xffae},
      {VK_DIVIDE, 0x35, true, 98, Qt::Key_Slash, true, 0xffaf},
  };

  // F1 to F24: consecutive in all three code sets but the scan codes and the kernel's key codes.
  constexpr uint8_t kFunctionScan[24] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,
                                         0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};
  constexpr uint8_t kFunctionEvdev[24] = {59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  87,  88,
                                          183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194};
  for (int i = 0; i < 24; ++i)
    rows.push_back({VK_F1 + static_cast<uint32_t>(i), kFunctionScan[i], false, kFunctionEvdev[i], Qt::Key_F1 + i,
                    false, 0xffbeu + static_cast<uint32_t>(i)});
  return rows;
}

const std::vector<TKeyRow>& KeyTable() {
  static const std::vector<TKeyRow> table = BuildKeyTable();
  return table;
}

bool IsLetter(uint32_t AVirtualKey) { return AVirtualKey >= 'A' && AVirtualKey <= 'Z'; }

bool IsDigitOrPunctuation(uint32_t AVirtualKey) {
  return (AVirtualKey >= '0' && AVirtualKey <= '9') || (AVirtualKey >= VK_OEM_1 && AVirtualKey <= VK_OEM_3) ||
         (AVirtualKey >= VK_OEM_4 && AVirtualKey <= VK_OEM_7) || AVirtualKey == VK_OEM_102;
}

TVirtualKey KeyOf(const TKeyRow& ARow) { return {ARow.VirtualKey, ARow.ScanCode, ARow.Extended}; }

template <typename TPredicate>
const TKeyRow* FindRow(TPredicate APredicate) {
  for (const TKeyRow& row : KeyTable())
    if (APredicate(row)) return &row;
  return nullptr;
}

const TKeyRow* AtPosition(int AEvdev, bool (*AKind)(uint32_t)) {
  if (AEvdev == 0) return nullptr;
  return FindRow([&](const TKeyRow& r) { return r.Evdev == AEvdev && AKind(r.VirtualKey); });
}

const TKeyRow* ByKeysym(uint32_t AKeysym) {
  if (AKeysym == 0) return nullptr;
  if (AKeysym >= 'a' && AKeysym <= 'z') AKeysym -= 'a' - 'A';
  return FindRow([&](const TKeyRow& r) { return r.Keysym == AKeysym; });
}

// The toolkit's code with its keypad flag, the side told by position; a code that has a row only
// with the other keypad flag (keypad Enter from a platform that does not set the flag) takes it.
const TKeyRow* ByToolkitCode(const TQtKey& AKey, int AEvdev) {
  if (AKey.Key == 0 || AKey.Key == Qt::Key_unknown) return nullptr;
  const bool keypad = AKey.Modifiers.testFlag(Qt::KeypadModifier);
  for (const bool wantKeypad : {keypad, !keypad}) {
    const auto sameKey = [&](const TKeyRow& r) { return r.QtKey == AKey.Key && r.Keypad == wantKeypad; };
    if (const TKeyRow* row = FindRow([&](const TKeyRow& r) { return sameKey(r) && r.Evdev == AEvdev; })) return row;
    if (const TKeyRow* row = FindRow(sameKey)) return row;
  }
  return nullptr;
}

}  // namespace

TVirtualKey TranslateQtKey(const TQtKey& AKey) {
  // X keycodes are the kernel's key codes + 8; anything else names no position.
  const uint32_t code = AKey.NativeScanCode;
  const int evdev = code > 8 && code < 264 ? static_cast<int>(code) - 8 : 0;

  if (const TKeyRow* row = AtPosition(evdev, IsDigitOrPunctuation)) return KeyOf(*row);
  if (const TKeyRow* row = ByKeysym(AKey.NativeVirtualKey)) return KeyOf(*row);
  if (const TKeyRow* row = ByToolkitCode(AKey, evdev)) return KeyOf(*row);
  if (const TKeyRow* row = AtPosition(evdev, IsLetter)) return KeyOf(*row);
  return {};
}

}  // namespace lv
