/*
 * Feeds mouse, wheel, focus and IME events by hand to a TLocalInput and checks what it passes on.
 * The fixture puts that input between a browser on a fake engine, an IME recorder, a surface and
 * the double-click limits. Engine calls become lines of text in the fake engine's log, so the
 * tests compare strings, and their order is part of the check. The later tests take the limits
 * from Qt and check the conversions from Qt values.
 */
#include <gtest/gtest.h>

#include "unit/fake_engine_fixture.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QWheelEvent>

#include "input/local_input.h"
#include "input/qt_input.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {
namespace {

// The limits are public fields so that a test can change them while an input is in use: the
// sequence cases set Width and Height between runs of one FInput.
class TFixedMetrics final : public IDoubleClickMetrics {
 public:
  uint32_t DoubleClickTime() const override { return Time; }
  int32_t DoubleClickWidth() const override { return Width; }
  int32_t DoubleClickHeight() const override { return Height; }
  uint32_t Time = 500;
  int32_t Width = 4;
  int32_t Height = 4;
};

// Stands in for paDraw: taking the focus raises the enter event, as the real surface does.
class TFakeSurface final : public IInputSurface {
 public:
  void SetFocus() override {
    // Each request is counted, but the enter event is raised only on a change to focused. HasFocus
    // is set first, so a nested SetFocus would return instead of recursing.
    ++SetFocusCalls;
    if (HasFocus) return;
    HasFocus = true;
    if (Input) Input->paDrawEnter();
  }
  bool Focused() const override { return HasFocus; }
  TLocalInput* Input = nullptr;
  bool HasFocus = false;
  int SetFocusCalls = 0;
};

class TRecordingIme final : public IImeTarget {
 public:
  void IMESetComposition(const std::string& AText, const TCefCompositionUnderlineDynArray& AUnderlines,
                         const TCefRange& AReplacementRange, const TCefRange& ASelectionRange) override {
    Calls.push_back("Set " + AText + " underlines " + std::to_string(AUnderlines.size()) + " replace " +
                    std::to_string(AReplacementRange.from) + " select " + std::to_string(ASelectionRange.from) + "-" +
                    std::to_string(ASelectionRange.to_));
  }
  void IMECommitText(const std::string& AText, const TCefRange& AReplacementRange,
                     int32_t ARelativeCursorPos) override {
    Calls.push_back("Commit " + AText + " replace " + std::to_string(AReplacementRange.from) + " cursor " +
                    std::to_string(ARelativeCursorPos));
  }
  void IMECancelComposition() override { Calls.push_back("Cancel"); }
  std::vector<std::string> Calls;
};

class LocalInputTest : public TFakeEngineTest {
 protected:
  void SetUp() override {
    TFakeEngineTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the failure must be
    // asked for before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(FChromium.CreateBrowser());
    FSurface.Input = &FInput;
    FEngine->ClearCalls();
  }

  std::vector<std::string> TakeCalls() {
    auto calls = FEngine->Calls();
    FEngine->ClearCalls();
    return calls;
  }

  TChromium FChromium{FApp->Backend()};
  TRecordingIme FIme;
  TFakeSurface FSurface;
  TFixedMetrics FMetrics;
  // Declared last because it is given the four members above: they are built before it and
  // destroyed after it.
  TLocalInput FInput{FChromium, FIme, FSurface, FMetrics, 1.0f};
};

// The click count each press and release carries, for sequences of presses, moves and releases.
TEST_F(LocalInputTest, MultiClickSequences) {
  struct TStep {
    char Kind;  // 'd' press, 'm' move, 'u' release
    int32_t X, Y;
    uint32_t Time;
    TMouseButton Button = mbLeft;
  };
  // A press continues the sequence if the button is the same, at most 500 ms have passed since the
  // latest press, and the offset from the first press is at most half the width or height, rounded
  // down. Widths 4 and 5 both allow 2 px: from x = 10, 12 and 8 continue, 7 and 13 start anew.
  // Times subtract as unsigned 32-bit values, so 0x10 - 0xFFFFFF00 = 0x110, which is 272 ms and
  // continues.
  const struct {
    const char* Name;
    int32_t Width, Height;
    std::vector<TStep> Steps;
    std::vector<int> Counts;  // of each press and release, in order
  } cases[] = {
      {"double click", 4, 4, {{'d', 10, 10, 1000}, {'u', 10, 10, 1050}, {'d', 10, 10, 1200}, {'u', 10, 10, 1250}},
       {1, 1, 2, 2}},
      {"triple click", 4, 4, {{'d', 10, 10, 1000}, {'d', 10, 10, 1200}, {'d', 10, 10, 1400}}, {1, 2, 3}},
      {"another button", 4, 4, {{'d', 10, 10, 1000}, {'d', 10, 10, 1010, mbRight}, {'u', 10, 10, 1020, mbRight}},
       {1, 1, 1}},
      {"width 4: 2 px continues", 4, 4, {{'d', 10, 10, 1000}, {'d', 12, 10, 1100}}, {1, 2}},
      {"width 4: 3 px starts anew", 4, 4, {{'d', 10, 10, 1000}, {'d', 7, 10, 1100}}, {1, 1}},
      {"width 5: 2 px continues", 5, 5, {{'d', 10, 10, 1000}, {'d', 8, 10, 1100}}, {1, 2}},
      {"width 5: 3 px starts anew", 5, 5, {{'d', 10, 10, 1000}, {'d', 13, 10, 1100}}, {1, 1}},
      {"height 4: 2 px continues", 40, 4, {{'d', 10, 10, 1000}, {'d', 10, 12, 1100}}, {1, 2}},
      {"height 4: 3 px starts anew", 40, 4, {{'d', 10, 10, 1000}, {'d', 10, 13, 1100}}, {1, 1}},
      {"exactly the double-click time", 4, 4, {{'d', 10, 10, 1000}, {'d', 10, 10, 1500}}, {1, 2}},
      {"one ms later", 4, 4, {{'d', 10, 10, 1000}, {'d', 10, 10, 1501}}, {1, 1}},
      {"interval across the clock's wrap", 4, 4, {{'d', 10, 10, 0xFFFFFF00u}, {'d', 10, 10, 0x10}}, {1, 2}},
      {"distance from the first press, not the latest", 4, 4,
       {{'d', 10, 10, 1000}, {'d', 12, 10, 1100}, {'d', 14, 10, 1200}}, {1, 2, 1}},
      {"held past the time and moved: release count 0", 4, 4,
       {{'d', 10, 10, 1000}, {'m', 10, 10, 1600}, {'u', 10, 10, 1700}}, {1, 0}},
      {"dragged out of the rectangle: release count 0", 4, 4,
       {{'d', 10, 10, 1000}, {'m', 13, 10, 1100}, {'u', 13, 10, 1200}}, {1, 0}},
      {"moves inside the limits keep the record", 4, 4,
       {{'d', 10, 10, 1000}, {'m', 12, 8, 1100}, {'u', 12, 8, 1150}, {'d', 11, 10, 1300}}, {1, 1, 2}},
      {"after a clear, a new press starts at 1", 4, 4,
       {{'d', 10, 10, 1000}, {'m', 30, 10, 1100}, {'d', 30, 10, 1150}}, {1, 1}},
      // The empty record is tested like any other: a press near (0, 0) soon after time 0 continues
      // it, so the sequence keeps the point (0, 0) and a press at x = 3 starts anew.
      {"empty record near the origin", 4, 4, {{'d', 1, 1, 100}, {'d', 3, 1, 200}}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FMetrics.Width = c.Width;
    FMetrics.Height = c.Height;
    // The cases share FInput, so the previous record has to go. The empty one holds time 0 and
    // point (0, 0), so a first press at (10, 10) counts 1.
    FInput.ClearLastClick();
    FEngine->ClearCalls();
    for (const TStep& step : c.Steps) {
      if (step.Kind == 'd') FInput.paDrawMouseDown(step.Button, 0, step.X, step.Y, step.Time);
      if (step.Kind == 'm') FInput.paDrawMouseMove(0, step.X, step.Y, step.Time);
      // A release has no time argument, so it cannot judge the time limit. It is the move that
      // clears the record, at 1600 (600 ms after the press) or at x = 13 (3 px away), and the
      // release then reads count 0.
      if (step.Kind == 'u') FInput.paDrawMouseUp(step.Button, 0, step.X, step.Y);
    }
    std::vector<int> counts;
    for (const std::string& call : FEngine->Calls()) {
      if (call.starts_with("MouseClick")) counts.push_back(std::stoi(call.substr(call.rfind(' ') + 1)));
    }
    EXPECT_EQ(counts, c.Counts);
  }
}

TEST_F(LocalInputTest, ClickRecord) {
  FInput.paDrawMouseDown(mbRight, 0, 10, 20, 1000);
  FInput.paDrawMouseDown(mbRight, 0, 11, 21, 1100);
  EXPECT_EQ(FInput.LastClickCount(), 2);
  EXPECT_EQ(FInput.LastClickPoint(), (TPoint{10, 20}));  // the first press's
  EXPECT_EQ(FInput.LastClickTime(), 1100u);             // the latest press's
  EXPECT_EQ(FInput.LastClickButton(), mbRight);
  FInput.paDrawMouseUp(mbRight, 0, 11, 21);
  EXPECT_EQ(FInput.LastClickCount(), 2);  // releases only read the record

  // The cleared record holds ordinary values, not a marker, which is why a left press near the
  // origin soon after time 0 can continue it, from count 0 to 1.
  FInput.ClearLastClick();
  EXPECT_EQ(FInput.LastClickCount(), 0);
  EXPECT_EQ(FInput.LastClickTime(), 0u);
  EXPECT_EQ(FInput.LastClickPoint(), (TPoint{0, 0}));
  EXPECT_EQ(FInput.LastClickButton(), mbLeft);
}

TEST_F(LocalInputTest, ModifiersAndButtons) {
  const struct {
    TShiftState Shift;
    uint32_t Flags;
  } modifiers[] = {
      {0, 0},
      {ssShift, EVENTFLAG_SHIFT_DOWN},
      {ssAlt, EVENTFLAG_ALT_DOWN},
      {ssCtrl, EVENTFLAG_CONTROL_DOWN},
      {ssLeft, EVENTFLAG_LEFT_MOUSE_BUTTON},
      {ssRight, EVENTFLAG_RIGHT_MOUSE_BUTTON},
      {ssMiddle, EVENTFLAG_MIDDLE_MOUSE_BUTTON},
      {ssShift | ssCtrl | ssAlt | ssLeft | ssRight | ssMiddle, 2u | 4u | 8u | 16u | 32u | 64u},
      {ssDouble | ssTouch | ssPen | ssCommand | ssHorizontal, 0},
  };
  for (const auto& m : modifiers) {
    EXPECT_EQ(TLocalInput::GetModifiers(m.Shift), m.Flags) << m.Shift;
    EXPECT_EQ(TLocalInput::ShiftStateToCefMouseModifiers(m.Shift), m.Flags) << m.Shift;
  }

  // A button outside the three known ones falls back to left, as the value 7 shows.
  const struct {
    TMouseButton Button;
    TCefMouseButtonType Expected;
  } buttons[] = {
      {mbLeft, MBT_LEFT}, {mbRight, MBT_RIGHT}, {mbMiddle, MBT_MIDDLE}, {static_cast<TMouseButton>(7), MBT_LEFT}};
  for (const auto& b : buttons) EXPECT_EQ(TLocalInput::GetButton(b.Button), b.Expected) << b.Button;
}

TEST_F(LocalInputTest, EventsCarryLogicalPositionsAndModifiers) {
  // Positions are divided by the scale and rounded down, not toward zero: 10 / 1.5 = 6.67 gives 6,
  // and -1 / 1.5 = -0.67 gives -1. Modifiers are sums of flags: right button plus Shift is 64 + 2
  // = 66.
  TLocalInput scaled(FChromium, FIme, FSurface, FMetrics, 1.5f);
  // Set directly, so that the press adds no "Focus on" line to the log and the wheel event is let
  // through.
  FSurface.HasFocus = true;
  // The move to x = -1 is 11 px from the press. With a width of 4 it would clear the record and
  // the release would carry count 0.
  FMetrics.Width = FMetrics.Height = 100;  // the move stays in the sequence
  scaled.paDrawMouseDown(mbRight, ssRight | ssShift, 10, 7, 1000);
  scaled.paDrawMouseMove(ssRight, -1, 3, 1010);
  scaled.paDrawMouseUp(mbRight, ssCtrl, 10, 7);
  scaled.paDrawMouseWheel(ssAlt, -240, {15, 15});
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"MouseClick 6,4 mod 66 button 2 down count 1",
                                                   "MouseMove -1,2 mod 64", "MouseClick 6,4 mod 4 button 2 up count 1",
                                                   "MouseWheel 10,10 mod 8 delta 0,-240"}));
}

TEST_F(LocalInputTest, PressTakesTheFocusBeforeTheEngineHearsOfTheClick) {
  FInput.paDrawMouseDown(mbLeft, ssLeft, 5, 5, 1000);
  FInput.paDrawMouseDown(mbLeft, ssLeft, 5, 5, 1100);
  // The surface is asked for the focus on both presses but reports entering once, hence the single
  // "Focus on" ahead of the first click.
  EXPECT_EQ(FSurface.SetFocusCalls, 2);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Focus on", "MouseClick 5,5 mod 16 button 0 down count 1",
                                                   "MouseClick 5,5 mod 16 button 0 down count 2"}));
}

TEST_F(LocalInputTest, FocusAndWheelRules) {
  // The pointer and buttons do not depend on the focus; the wheel does.
  FInput.paDrawMouseMove(0, 1, 2, 10);
  FInput.paDrawMouseWheel(0, 120, {1, 2});
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"MouseMove 1,2 mod 0"}));

  FInput.paDrawClick();
  EXPECT_TRUE(FSurface.HasFocus);
  FInput.paDrawMouseWheel(0, 120, {1, 2});
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Focus on", "MouseWheel 1,2 mod 0 delta 0,120"}));

  // paDraw to the URL box: paDraw's exit and the URL box's enter both report the loss.
  FInput.paDrawExit();
  // The input does not filter repeats, so the engine hears of the second loss as well.
  FInput.edUrlEnter();
  FInput.paDrawEnter();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Focus off", "Focus off", "Focus on"}));
}

TEST_F(LocalInputTest, ImeCallsPassThroughUnchanged) {
  FInput.paDrawIMESetComposition("ka", {{{0, 2}, 0xFF000000u, 0, 0, CEF_CUS_SOLID}}, {3, 4}, {1, 1});
  FInput.paDrawIMECommitText("か", {5, 6}, -1);
  FInput.paDrawIMECancelComposition();
  EXPECT_EQ(FIme.Calls, (std::vector<std::string>{"Set ka underlines 1 replace 3 select 1-1",
                                                  "Commit か replace 5 cursor -1", "Cancel"}));
}

// The toolkit's one double-click distance is the offset allowed on each axis.
TEST_F(LocalInputTest, ToolkitDoubleClickSettings) {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int distance = hints->mouseDoubleClickDistance();
  ASSERT_GT(distance, 0);
  // The style hints belong to the whole application, so the interval is put back at the end. The
  // checks in between are EXPECTs, which carry on after a failure, so the restore is still
  // reached.
  const int savedInterval = hints->mouseDoubleClickInterval();
  hints->setMouseDoubleClickInterval(300);

  TQtDoubleClickMetrics metrics;
  EXPECT_EQ(metrics.DoubleClickTime(), 300u);
  // The input halves the width to get the reach on either side, so twice the toolkit's distance
  // yields exactly that distance.
  EXPECT_EQ(metrics.DoubleClickWidth(), 2 * distance);
  EXPECT_EQ(metrics.DoubleClickHeight(), 2 * distance);

  TLocalInput input(FChromium, FIme, FSurface, metrics, 1.0f);
  input.paDrawMouseDown(mbLeft, 0, 100, 100, 1000);
  // Exactly at both limits, which are inclusive. The next press is one pixel too far from the
  // first, and the last one comes 301 ms after 1400, so each of those counts 1.
  input.paDrawMouseDown(mbLeft, 0, 100 + distance, 100 - distance, 1300);
  EXPECT_EQ(input.LastClickCount(), 2);
  input.paDrawMouseDown(mbLeft, 0, 100 + distance + 1, 100, 1400);
  EXPECT_EQ(input.LastClickCount(), 1);
  input.paDrawMouseDown(mbLeft, 0, 100 + distance + 1, 100, 1701);
  EXPECT_EQ(input.LastClickCount(), 1);
  hints->setMouseDoubleClickInterval(savedInterval);
}

TEST(QtMouseValues, Conversions) {
  EXPECT_EQ(ShiftStateFromQt(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier,
                             Qt::LeftButton | Qt::RightButton | Qt::MiddleButton | Qt::BackButton),
            ssShift | ssCtrl | ssAlt | ssLeft | ssRight | ssMiddle);
  EXPECT_EQ(ShiftStateFromQt(Qt::KeypadModifier, Qt::NoButton), 0u);

  EXPECT_EQ(MouseButtonFromQt(Qt::LeftButton), mbLeft);
  EXPECT_EQ(MouseButtonFromQt(Qt::RightButton), mbRight);
  EXPECT_EQ(MouseButtonFromQt(Qt::MiddleButton), mbMiddle);
  // An unmapped button gives no value here, whereas TLocalInput::GetButton turns an unknown one
  // into left.
  EXPECT_EQ(MouseButtonFromQt(Qt::BackButton), std::nullopt);

  EXPECT_EQ(DevicePosition({10.5, 3.0}, 1.0), (TPoint{10, 3}));
  // Scaled up, then rounded down: 7.0 * 1.5 = 10.5 gives 10, and -0.5 * 1.5 = -0.75 gives -1, so a
  // point just above the top edge does not become 0.
  EXPECT_EQ(DevicePosition({7.0, -0.5}, 1.5), (TPoint{10, -1}));

  const struct {
    QPoint Angle;
    Qt::KeyboardModifiers Modifiers;
    std::optional<int32_t> Delta;
  } wheels[] = {
      {{0, 120}, Qt::NoModifier, 120},
      {{0, -240}, Qt::ShiftModifier, -240},
      {{120, 0}, Qt::NoModifier, std::nullopt},  // a horizontal wheel is not forwarded
      {{-120, 0}, Qt::AltModifier, -120},        // the toolkit's Alt swap, undone
  };
  for (const auto& w : wheels) {
    // The pixel delta is left empty, so the result can come only from the angle delta.
    const QWheelEvent event({5, 5}, {5, 5}, {}, w.Angle, Qt::NoButton, w.Modifiers, Qt::NoScrollPhase, false);
    EXPECT_EQ(VerticalWheelDelta(event), w.Delta) << w.Angle.x() << "," << w.Angle.y();
  }
}

}  // namespace
}  // namespace lv
