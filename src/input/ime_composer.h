#pragma once
// paDraw's IME handling on the toolkit's side: an input method event becomes paDraw's three IME
// events, and the composition bounds the engine reported answer the input method's question where
// the cursor is.
#include <QInputMethodEvent>
#include <optional>
#include <span>

#include "input/local_input.h"

namespace lv {

class TImeComposer {
 public:
  explicit TImeComposer(TLocalInput& AInput) : FInput(AInput) {}

  // Commit text goes first, as commit; a non-empty preedit then sets the composition, its clauses
  // from the TextFormat attributes and its caret from the Cursor attribute; an event with neither
  // while a composition is open cancels it. The Selection attribute addresses the editor's
  // committed text, which the page owns, and replacements relative to the editor's cursor cannot
  // be named in the page's text either: both are left out.
  void InputMethodEvent(const QInputMethodEvent& AEvent);
  bool Composing() const { return FComposing; }

 private:
  TLocalInput& FInput;
  bool FComposing = false;
};

// The cursor rectangle for the input method (Qt::ImCursorRectangle): a 1-pixel-wide caret at the
// left edge of the character where the selected range starts, or at the right edge of the last
// character when the range starts past it. None without bounds. Same units as ABounds.
std::optional<TCefRect> ImeCursorRect(std::span<const TCefRect> ABounds, const TCefRange& ASelectedRange);

}  // namespace lv
