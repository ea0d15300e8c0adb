/*
 * Keeps the up, down and toggled state of keys and answers queries in the high-bit and low-bit
 * form of GetKeyState. One class returns just what was set; the other follows key transitions and
 * corrects Shift, Ctrl and Alt from the held modifiers reported with each event. Generic modifier
 * codes are computed at query time from the two sides and an unknown-side bit, so they need no
 * update of their own.
 */
#include "input/key_state.h"

namespace lv {
namespace {

struct TModifierFamily {
  uint32_t Generic, Left, Right;
};

// Indexed by TFamily, so the rows must stay in the order fmShift, fmControl, fmAlt; fmNone has no
// row.
constexpr TModifierFamily kFamilies[] = {
    {VK_SHIFT, VK_LSHIFT, VK_RSHIFT},
    {VK_CONTROL, VK_LCONTROL, VK_RCONTROL},
    {VK_MENU, VK_LMENU, VK_RMENU},
};

}  // namespace

// Throws std::out_of_range for codes of 256 and up, as SetToggled does, whereas GetKeyState
// answers 0 for them.
void TFakeKeyState::SetDown(uint32_t AVirtualKey, bool ADown) {
  uint16_t& state = FStates.at(AVirtualKey);
  state = ADown ? (state | 0x8000u) : (state & 0x7FFFu);
}

void TFakeKeyState::SetToggled(uint32_t AVirtualKey, bool AToggled) {
  uint16_t& state = FStates.at(AVirtualKey);
  state = AToggled ? (state | 0x0001u) : (state & 0xFFFEu);
}

int16_t TFakeKeyState::GetKeyState(uint32_t AVirtualKey) const {
  return AVirtualKey < FStates.size() ? static_cast<int16_t>(FStates[AVirtualKey]) : 0;
}

// A modifier reported as up clears both sides. One reported as held never invents a side: the
// unknown-side bit is set only when neither side is tracked as down.
void TTrackedKeyState::SyncFamily(TFamily AFamily, bool AHeld) {
  const TModifierFamily& family = kFamilies[AFamily];
  if (!AHeld) {
    FDown.reset(family.Left);
    FDown.reset(family.Right);
    FHeldUnknownSide.reset(AFamily);
  } else {
    FHeldUnknownSide.set(AFamily, !FDown.test(family.Left) && !FDown.test(family.Right));
  }
}

void TTrackedKeyState::SyncModifiers(const THeldModifiers& AHeld) {
  SyncFamily(fmShift, AHeld.Shift);
  SyncFamily(fmControl, AHeld.Control);
  SyncFamily(fmAlt, AHeld.Alt);
}

void TTrackedKeyState::KeyChanged(const TVirtualKey& AKey, bool ADown, bool AAutoRepeat,
                                  const THeldModifiers& AHeld) {
  const TFamily own = AKey.Code == VK_SHIFT     ? fmShift
                      : AKey.Code == VK_CONTROL ? fmControl
                      : AKey.Code == VK_MENU    ? fmAlt
                                                : fmNone;
  // A modifier's own event may report the state from before its transition, so its family is
  // left to the transition itself.
  if (own != fmShift) SyncFamily(fmShift, AHeld.Shift);
  if (own != fmControl) SyncFamily(fmControl, AHeld.Control);
  if (own != fmAlt) SyncFamily(fmAlt, AHeld.Alt);

  const uint32_t code = SidedVirtualKey(AKey);
  // Comes after the syncs, so a key without a usable code still corrects the modifiers.
  if (code == 0 || code >= FDown.size()) return;
  // If Shift was already held when the keyboard arrived here, its release must clear this bit too,
  // or the generic code would stay down.
  if (own != fmNone && !ADown) FHeldUnknownSide.reset(own);
  // Repeats are left out, or holding Caps Lock would keep flipping it.
  if (ADown && !AAutoRepeat) {
    if (code == VK_CAPITAL) FCapsLockOn = !FCapsLockOn;
    if (code == VK_NUMLOCK) FNumLockOn = !FNumLockOn;
  }
  FDown.set(code, ADown);
}

int16_t TTrackedKeyState::GetKeyState(uint32_t AVirtualKey) const {
  if (AVirtualKey >= FDown.size()) return 0;
  bool down = FDown.test(AVirtualKey);
  for (int family = fmShift; family <= fmAlt; ++family) {
    const TModifierFamily& f = kFamilies[family];
    if (AVirtualKey == f.Generic)
      down = FDown.test(f.Left) || FDown.test(f.Right) || FHeldUnknownSide.test(static_cast<size_t>(family));
  }
  bool toggled = false;
  if (AVirtualKey == VK_CAPITAL) toggled = FCapsLockOn;
  if (AVirtualKey == VK_NUMLOCK) toggled = FNumLockOn;
  return static_cast<int16_t>((down ? 0x8000u : 0u) | (toggled ? 1u : 0u));
}

}  // namespace lv
