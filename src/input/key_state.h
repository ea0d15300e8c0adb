#pragma once
// What the original's GetKeyState answers: which keys are down and which lock keys are toggled on.
// The keyboard rules read the state through IKeyState; the window code keeps a TTrackedKeyState,
// and tests use TFakeKeyState.
#include <array>
#include <bitset>
#include <cstdint>

#include "input/virtual_keys.h"

namespace lv {

class IKeyState {
 public:
  virtual ~IKeyState() = default;
  // High bit set while the key is down; low bit set while a lock key is toggled on.
  virtual int16_t GetKeyState(uint32_t AVirtualKey) const = 0;
};

inline bool KeyIsDown(const IKeyState& AState, uint32_t AVirtualKey) {
  return (static_cast<uint16_t>(AState.GetKeyState(AVirtualKey)) & 0x8000u) != 0;
}

inline bool KeyIsToggled(const IKeyState& AState, uint32_t AVirtualKey) {
  return (static_cast<uint16_t>(AState.GetKeyState(AVirtualKey)) & 0x0001u) != 0;
}

// Answers exactly what a test sets; generic and side-specific codes are independent, as they can be
// in the original's answers.
class TFakeKeyState final : public IKeyState {
 public:
  void SetDown(uint32_t AVirtualKey, bool ADown = true);
  void SetToggled(uint32_t AVirtualKey, bool AToggled = true);
  int16_t GetKeyState(uint32_t AVirtualKey) const override;

 private:
  std::array<uint16_t, 256> FStates{};
};

// The modifiers that the window system reports as held with an event.
struct THeldModifiers {
  bool Shift = false;
  bool Control = false;
  bool Alt = false;
};

// Follows the keys through the translated key events. The generic Shift, Ctrl and Alt are down
// while either side is; when the window system reports a modifier held that no tracked key
// explains (pressed while another window had the keyboard), the generic code is down with neither
// side. Caps Lock and Num Lock start as off, since their state at start-up is not known, and flip
// on every press seen here.
class TTrackedKeyState final : public IKeyState {
 public:
  // Applies one key transition before its messages are read: the original's key state already
  // shows a message's own transition while that message is handled.
  void KeyChanged(const TVirtualKey& AKey, bool ADown, bool AAutoRepeat, const THeldModifiers& AHeld);
  // Repairs the modifier keys from the window system's report, e.g. on focus-in or a mouse event.
  void SyncModifiers(const THeldModifiers& AHeld);
  int16_t GetKeyState(uint32_t AVirtualKey) const override;

 private:
  enum TFamily { fmShift, fmControl, fmAlt, fmNone };
  void SyncFamily(TFamily AFamily, bool AHeld);

  std::bitset<256> FDown;
  std::bitset<3> FHeldUnknownSide;
  bool FCapsLockOn = false;
  bool FNumLockOn = false;
};

}  // namespace lv
