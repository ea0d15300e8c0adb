#pragma once
// The engine's three IME operations, which the browser component does not offer yet: the window
// implements this on top of it, and the drawing surface's IME events reach it unchanged.
#include <cstdint>
#include <string>

#include "platform/cef/cef_types.h"

namespace lv {

class IImeTarget {
 public:
  virtual ~IImeTarget() = default;
  // Texts are UTF-8; ranges and cursor positions count UTF-16 units, as the engine's do.
  virtual void IMESetComposition(const std::string& AText, const TCefCompositionUnderlineDynArray& AUnderlines,
                                 const TCefRange& AReplacementRange, const TCefRange& ASelectionRange) = 0;
  virtual void IMECommitText(const std::string& AText, const TCefRange& AReplacementRange,
                             int32_t ARelativeCursorPos) = 0;
  virtual void IMECancelComposition() = 0;
};

}  // namespace lv
