#pragma once
// The engine's three IME operations, which the browser component does not offer yet: the window
// implements this on top of it, and the drawing surface's IME events reach it unchanged.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/cef/cef_types.h"

namespace lv {

using TCefColor = uint32_t;  // ARGB

enum TCefCompositionUnderlineStyle : int32_t {
  CEF_CUS_SOLID = 0,
  CEF_CUS_DOT = 1,
  CEF_CUS_DASH = 2,
  CEF_CUS_NONE = 3,
};

// One underlined clause of a composition; the range counts UTF-16 units of the composition text.
struct TCefCompositionUnderline {
  TCefRange range;
  TCefColor color = 0;
  TCefColor background_color = 0;
  int32_t thick = 0;
  TCefCompositionUnderlineStyle style = CEF_CUS_SOLID;
  friend bool operator==(const TCefCompositionUnderline&, const TCefCompositionUnderline&) = default;
};

using TCefCompositionUnderlineDynArray = std::vector<TCefCompositionUnderline>;

// The engine's "no range": replace the current selection, or the composition while there is one.
inline constexpr TCefRange kInvalidRange{std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max()};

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
