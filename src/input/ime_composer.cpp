/*
 * Splits one toolkit input method event into calls on the drawing surface's IME events and
 * remembers whether a composition is open. Committed text goes out before the preedit, so an event
 * with both ends the old composition and then opens a new one. On the way the preedit's attributes
 * become clause underlines and a caret. The caret rectangle is worked out separately, from
 * character bounds alone, and uses none of the composer's state.
 */
#include "input/ime_composer.h"

#include <QTextCharFormat>

namespace lv {
namespace {

constexpr TCefColor kBlack = 0xFF000000u;

// Start must not be negative and length must be positive, which the caller checks, because both
// are cast to unsigned. The range excludes its end: start 2 with length 3 gives 2 to 5.
TCefCompositionUnderline ClauseUnderline(const QInputMethodEvent::Attribute& AAttribute) {
  const QTextCharFormat format = AAttribute.value.value<QTextFormat>().toCharFormat();
  TCefCompositionUnderline underline;
  underline.range = {static_cast<uint32_t>(AAttribute.start),
                     static_cast<uint32_t>(AAttribute.start + AAttribute.length)};
  underline.color = format.underlineColor().isValid() ? format.underlineColor().rgba() : kBlack;
  // Input methods highlight the clause being converted with a background; the engine marks it thick.
  underline.thick = format.background().style() != Qt::NoBrush ? 1 : 0;
  switch (format.underlineStyle()) {
    case QTextCharFormat::DotLine:
      underline.style = CEF_CUS_DOT;
      break;
    case QTextCharFormat::DashUnderline:
    case QTextCharFormat::DashDotLine:
    case QTextCharFormat::DashDotDotLine:
      underline.style = CEF_CUS_DASH;
      break;
    default:
      underline.style = CEF_CUS_SOLID;
      break;
  }
  return underline;
}

}  // namespace

void TImeComposer::InputMethodEvent(const QInputMethodEvent& AEvent) {
  const QString& commit = AEvent.commitString();
  const QString& preedit = AEvent.preeditString();

  if (!commit.isEmpty()) {
    FInput.paDrawIMECommitText(commit.toStdString(), kInvalidRange, 0);
    FComposing = false;
  }

  if (!preedit.isEmpty()) {
    TCefCompositionUnderlineDynArray underlines;
    // Counted on the QString, in UTF-16 units, because the ranges use those units while the text
    // itself is sent as UTF-8.
    const auto length = static_cast<uint32_t>(preedit.size());
    // An empty range at the end of the text, kept as the caret when no Cursor attribute arrives.
    TCefRange selection{length, length};
    for (const QInputMethodEvent::Attribute& attribute : AEvent.attributes()) {
      if (attribute.type == QInputMethodEvent::TextFormat && attribute.length > 0 && attribute.start >= 0)
        underlines.push_back(ClauseUnderline(attribute));
      if (attribute.type == QInputMethodEvent::Cursor && attribute.start >= 0) {
        // A cursor beyond the text is pulled back to its end: 9 in a preedit of 4 units becomes 4.
        const auto caret = std::min(static_cast<uint32_t>(attribute.start), length);
        selection = {caret, caret};
      }
    }
    // An input method that names no clauses gets the whole text underlined thin.
    if (underlines.empty()) underlines.push_back({{0, length}, kBlack, 0, 0, CEF_CUS_SOLID});
    FInput.paDrawIMESetComposition(preedit.toStdString(), underlines, kInvalidRange, selection);
    FComposing = true;
  } else if (commit.isEmpty() && FComposing) {
    FInput.paDrawIMECancelComposition();
    FComposing = false;
  }
}

std::optional<TCefRect> ImeCursorRect(std::span<const TCefRect> ABounds, const TCefRange& ASelectedRange) {
  if (ABounds.empty()) return std::nullopt;
  // With three bounds, a range from 3 or more falls through to the last one; at x 20 and width 8
  // that puts the caret at 28.
  if (ASelectedRange.from < ABounds.size()) {
    const TCefRect& character = ABounds[ASelectedRange.from];
    return TCefRect{character.x, character.y, 1, character.height};
  }
  const TCefRect& last = ABounds.back();
  return TCefRect{last.x + last.width, last.y, 1, last.height};
}

}  // namespace lv
