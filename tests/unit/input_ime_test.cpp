/*
 * Feeds hand-built QInputMethodEvents to a TImeComposer and compares the calls that reach the IME
 * target, written out as text, with a table. The events pass through a real TLocalInput, whose
 * metrics and surface are stubs because no mouse or focus input is sent here. A second table
 * checks ImeCursorRect, which derives the caret's rectangle from the character bounds and the
 * selected range.
 */
#include <gtest/gtest.h>

#include <QTextCharFormat>

#include "input/ime_composer.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {
namespace {

class TNoMetrics final : public IDoubleClickMetrics {
 public:
  uint32_t DoubleClickTime() const override { return 500; }
  int32_t DoubleClickWidth() const override { return 4; }
  int32_t DoubleClickHeight() const override { return 4; }
};

class TNoSurface final : public IInputSurface {
 public:
  void SetFocus() override {}
  bool Focused() const override { return true; }
};

std::string Describe(const TCefRange& ARange) {
  // Has to come first, or the invalid range would be printed as if its numbers were positions.
  if (ARange == kInvalidRange) return "none";
  return std::to_string(ARange.from) + "-" + std::to_string(ARange.to_);
}

class TRecordingIme final : public IImeTarget {
 public:
  void IMESetComposition(const std::string& AText, const TCefCompositionUnderlineDynArray& AUnderlines,
                         const TCefRange& AReplacementRange, const TCefRange& ASelectionRange) override {
    std::string call = "Set '" + AText + "' replace " + Describe(AReplacementRange) + " select " +
                       Describe(ASelectionRange) + " underlines";
    for (const auto& u : AUnderlines) {
      // Eight hex digits and the terminator fit. Colours print as ARGB, so opaque red is FFFF0000.
      char color[16];
      std::snprintf(color, sizeof color, "%08X", u.color);
      call += " [" + Describe(u.range) + " " + color + (u.thick ? " thick" : "") + " style " +
              std::to_string(u.style) + "]";
    }
    Calls.push_back(call);
  }
  void IMECommitText(const std::string& AText, const TCefRange& AReplacementRange,
                     int32_t ARelativeCursorPos) override {
    Calls.push_back("Commit '" + AText + "' replace " + Describe(AReplacementRange) + " cursor " +
                    std::to_string(ARelativeCursorPos));
  }
  void IMECancelComposition() override { Calls.push_back("Cancel"); }
  std::vector<std::string> Calls;
};

// Start and length count UTF-16 units of the preedit, as QString does.
QInputMethodEvent::Attribute Format(int AStart, int ALength, QTextCharFormat AFormat) {
  return {QInputMethodEvent::TextFormat, AStart, ALength, AFormat};
}

// Qt reads the length of a cursor attribute as visibility: 0 would hide the caret.
QInputMethodEvent::Attribute Caret(int APosition) { return {QInputMethodEvent::Cursor, APosition, 1, QVariant()}; }

TEST(ImeComposer, InputMethodEventsBecomeEngineCalls) {
  TFakeEngine engine;
  TChromium chromium(engine);
  TRecordingIme ime;
  TNoSurface surface;
  TNoMetrics metrics;
  TLocalInput input(chromium, ime, surface, metrics, 1.0f);

  QTextCharFormat plain;
  plain.setUnderlineStyle(QTextCharFormat::SingleUnderline);
  // The background is what sets this apart from plain: it is expected to give a thick underline.
  QTextCharFormat target;
  target.setUnderlineStyle(QTextCharFormat::SingleUnderline);
  target.setBackground(Qt::darkBlue);
  QTextCharFormat dotted;
  dotted.setUnderlineStyle(QTextCharFormat::DotLine);
  dotted.setUnderlineColor(QColor(255, 0, 0));

  struct TEvent {
    QString Preedit;
    QList<QInputMethodEvent::Attribute> Attributes;
    QString Commit;
  };
  // In the UTF-16 case the emoji takes units 0 and 1, so x is range 2-3 and the caret, with no
  // attribute to place it, falls at 3. When one event carries both parts, the commit goes first
  // because it ends the old composition before the preedit opens a new one. An empty event cancels
  // an open composition, so a second empty event adds nothing.
  const struct {
    const char* Name;
    std::vector<TEvent> Events;
    std::vector<std::string> Calls;
  } cases[] = {
      {"preedit without clauses: whole text thin, caret at the end",
       {{"ni", {}, ""}},
       {"Set 'ni' replace none select 2-2 underlines [0-2 FF000000 style 0]"}},
      {"clauses and caret",
       {{"日本語", {Format(0, 2, target), Format(2, 1, plain), Caret(2)}, ""}},
       {"Set '日本語' replace none select 2-2 underlines [0-2 FF000000 thick style 0] [2-3 FF000000 style 0]"}},
      {"underline style and colour",
       {{"ab", {Format(0, 2, dotted), Caret(0)}, ""}},
       {"Set 'ab' replace none select 0-0 underlines [0-2 FFFF0000 style 1]"}},
      {"ranges count UTF-16 units",
       {{"\U0001F600x", {Format(2, 1, plain)}, ""}},
       {"Set '\U0001F600x' replace none select 3-3 underlines [2-3 FF000000 style 0]"}},
      {"commit ends the composition",
       {{"ka", {}, ""}, {"", {}, "か"}, {"", {}, ""}},
       {"Set 'ka' replace none select 2-2 underlines [0-2 FF000000 style 0]", "Commit 'か' replace none cursor 0"}},
      {"empty event while composing cancels, once",
       {{"ka", {}, ""}, {"", {}, ""}, {"", {}, ""}},
       {"Set 'ka' replace none select 2-2 underlines [0-2 FF000000 style 0]", "Cancel"}},
      {"commit and a new preedit in one event: commit first",
       {{"k", {}, "か"}, {"", {}, ""}},
       {"Commit 'か' replace none cursor 0", "Set 'k' replace none select 1-1 underlines [0-1 FF000000 style 0]",
        "Cancel"}},
      {"plain commit without a composition", {{"", {}, "x"}}, {"Commit 'x' replace none cursor 0"}},
      {"attributes alone do nothing", {{"", {Caret(0)}, ""}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Some cases end with a composition still open, so each case gets its own composer. The
    // recording target is shared and has to be emptied.
    TImeComposer composer(input);
    ime.Calls.clear();
    for (const TEvent& e : c.Events) {
      QInputMethodEvent event(e.Preedit, e.Attributes);
      event.setCommitString(e.Commit);
      composer.InputMethodEvent(event);
    }
    EXPECT_EQ(ime.Calls, c.Calls);
  }
}

TEST(ImeCursorRect, CaretFromTheSelectedRange) {
  // The last box has a different top and height, so a caret taken from the wrong character shows
  // in the result.
  const std::vector<TCefRect> bounds = {{10, 20, 8, 16}, {18, 20, 9, 16}, {27, 21, 7, 15}};
  // The caret is the left edge of the character at the range's start, one unit wide. At index 3,
  // past the end, and for the invalid range it is the right edge of the last character: 27 + 7 =
  // 34. Without bounds there is no rectangle.
  const struct {
    const char* Name;
    std::vector<TCefRect> Bounds;
    TCefRange Selected;
    std::optional<TCefRect> Expected;
  } cases[] = {
      {"first character", bounds, {0, 0}, TCefRect{10, 20, 1, 16}},
      {"inside", bounds, {1, 1}, TCefRect{18, 20, 1, 16}},
      {"a selection starts at its start", bounds, {2, 3}, TCefRect{27, 21, 1, 15}},
      {"past the last character", bounds, {3, 3}, TCefRect{34, 21, 1, 15}},
      {"invalid range: end", bounds, kInvalidRange, TCefRect{34, 21, 1, 15}},
      {"no bounds", {}, {0, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ImeCursorRect(c.Bounds, c.Selected), c.Expected) << c.Name;
}

}  // namespace
}  // namespace lv
