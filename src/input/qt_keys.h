#pragma once
// The one place where a key of the window toolkit becomes a key of the original platform: its
// virtual-key code, scan code and extended-key bit.
#include <Qt>
#include <cstdint>

#include "input/virtual_keys.h"

namespace lv {

// A key as the toolkit reports it. On X11 and Wayland the native scan code is the X keycode
// (the kernel's key code + 8, so it names the key's position) and the native virtual key is the
// X keysym (it tells the keypad's keys and the left and right modifiers apart). Either may be 0.
struct TQtKey {
  int Key = 0;  // Qt::Key
  Qt::KeyboardModifiers Modifiers;
  uint32_t NativeScanCode = 0;
  uint32_t NativeVirtualKey = 0;
};

// Digit and punctuation keys are named by their position on the US layout, as the original's codes
// for them are; letters follow the active layout and fall back to their position when it has no
// Latin letter. A key without a virtual-key code gives code 0.
TVirtualKey TranslateQtKey(const TQtKey& AKey);

}  // namespace lv
