/*
 * Sends Qt events to a real window and checks what the filter on the drawing widget makes of them.
 * Mouse, wheel, key and focus events end up as strings in the fake engine's call list, composition
 * events in a recording IME target. The fixture starts a test with the focus in the URL box and an
 * empty list, so browser input needs the focus moved to paDraw first. TakeCalls reads and empties
 * the list, so its next use shows just what came after.
 */
#include <gtest/gtest.h>

#include "unit/fake_engine_fixture.h"

#include <QApplication>
#include <QInputMethodQueryEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWheelEvent>
#include <chrono>

#include "input/draw_input_filter.h"
#include "input/qt_input.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {
namespace {

using V = std::vector<std::string>;

class TRecordingIme final : public IImeTarget {
 public:
  void IMESetComposition(const std::string& AText, const TCefCompositionUnderlineDynArray&, const TCefRange&,
                         const TCefRange& ASelectionRange) override {
    Calls.push_back("Set " + AText + " at " + std::to_string(ASelectionRange.from));
  }
  void IMECommitText(const std::string& AText, const TCefRange&, int32_t) override {
    Calls.push_back("Commit " + AText);
  }
  void IMECancelComposition() override { Calls.push_back("Cancel"); }
  V Calls;
};

// The window's shape: a URL box beside the drawing surface, both able to take the focus.
class DrawInputFilterTest : public TFakeEngineTest {
 protected:
  void SetUp() override {
    TFakeEngineTest::SetUp();
    // An ASSERT in the base SetUp returns from that function alone, so its failure has to be
    // looked up here before FChromium is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(FChromium.CreateBrowser());

    FWindow.resize(300, 200);
    edUrl->setGeometry(0, 0, 300, 30);
    paDraw->setGeometry(0, 30, 300, 170);
    FWindow.show();
    FWindow.activateWindow();
    // Activation arrives from the window system through the event loop, so events are pumped for
    // up to 5 seconds; without an active window no widget would get the focus.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!FWindow.isActiveWindow() && std::chrono::steady_clock::now() < end)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(FWindow.isActiveWindow());
    edUrl->setFocus();
    FEngine->ClearCalls();
  }

  V TakeCalls() {
    V calls = FEngine->Calls();
    FEngine->ClearCalls();
    return calls;
  }

  // Delivers an event the way the toolkit routes a key: to the widget with the focus.
  static bool SendToFocus(QEvent& AEvent) {
    return QCoreApplication::sendEvent(QApplication::focusWidget(), &AEvent) && AEvent.isAccepted();
  }

  // AButtons is the state after the event, as Qt reports it, so a release passes NoButton. ATime
  // sets the gap between clicks without any waiting.
  static void Mouse(QWidget* AWidget, QEvent::Type AType, QPointF AAt, Qt::MouseButtons AButtons, ulong ATime) {
    QMouseEvent event(AType, AAt, AWidget->mapToGlobal(AAt), Qt::LeftButton, AButtons, Qt::NoModifier);
    event.setTimestamp(ATime);
    QCoreApplication::sendEvent(AWidget, &event);
  }

  // Members are built from top to bottom, before SetUp runs, and later ones are given earlier
  // ones. FFilter comes last, so it is destroyed before anything it was given.
  TChromium FChromium{FApp->Backend()};
  QWidget FWindow;
  QLineEdit* edUrl = new QLineEdit(&FWindow);
  QWidget* paDraw = new QWidget(&FWindow);
  TRecordingIme FIme;
  TQtInputSurface FSurface{*paDraw};
  TQtDoubleClickMetrics FMetrics;
  TLocalInput FInput{FChromium, FIme, FSurface, FMetrics, 1.0f};
  TKeyboardInput FKeyboard{FChromium};
  TImeComposer FComposer{FInput};
  // Read through the lambda when it is called, so a test can set it after FFilter is built.
  std::optional<QRect> FCursor;
  TDrawInputFilter FFilter{*paDraw, edUrl, FInput, FKeyboard, FComposer, [this] { return FCursor; }};
};

// Qt sends a double-click event in place of the second press, and it must still come out as a
// button-down, with count 2. Modifier 16 is the held left button, gone on release.
TEST_F(DrawInputFilterTest, DoubleClickTakesTheFocusAndCounts) {
  Mouse(paDraw, QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, 1000);
  Mouse(paDraw, QEvent::MouseButtonRelease, {10, 20}, Qt::NoButton, 1010);
  Mouse(paDraw, QEvent::MouseButtonDblClick, {11, 20}, Qt::LeftButton, 1100);
  Mouse(paDraw, QEvent::MouseButtonRelease, {11, 20}, Qt::NoButton, 1110);
  Mouse(paDraw, QEvent::MouseMove, {40, 20}, Qt::NoButton, 1200);
  EXPECT_TRUE(paDraw->hasFocus());
  EXPECT_EQ(TakeCalls(), (V{"Focus on", "MouseClick 10,20 mod 16 button 0 down count 1",
                            "MouseClick 10,20 mod 0 button 0 up count 1",
                            "MouseClick 11,20 mod 16 button 0 down count 2",
                            "MouseClick 11,20 mod 0 button 0 up count 2", "MouseMove 40,20 mod 0"}));
}

TEST_F(DrawInputFilterTest, KeysFollowTheFocus) {
  QKeyEvent typedInUrlBox(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  SendToFocus(typedInUrlBox);
  EXPECT_EQ(TakeCalls(), V{});
  EXPECT_EQ(edUrl->text(), "a");

  paDraw->setFocus();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(SendToFocus(tab));
  EXPECT_TRUE(paDraw->hasFocus());  // Tab moved no focus
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
  SendToFocus(letter);
  // Qt sends ShortcutOverride ahead of a key press to ask whether the widget wants the key itself.
  // Accepting it keeps Ctrl+B from the shortcuts, and it adds no call to the list below.
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(SendToFocus(override));

  edUrl->setFocus();
  // Tab gives a key-down without a character, while b adds character 98. That number equals
  // VK_NUMPAD2, hence the keypad flag 512.
  EXPECT_EQ(TakeCalls(), (V{"Focus on", "Key kind 0 code 9 char 0 mod 0 sys 0", "Key kind 0 code 66 char 0 mod 0 sys 0",
                            "Key kind 3 code 98 char 0 mod 512 sys 0", "Focus off", "Focus off"}));
  EXPECT_EQ(edUrl->text(), "a");
}

TEST_F(DrawInputFilterTest, WheelOnlyWithTheFocus) {
  const auto wheel = [&] {
    QWheelEvent event({7, 9}, paDraw->mapToGlobal(QPointF(7, 9)), {}, {0, -120}, Qt::NoButton, Qt::ShiftModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(paDraw, &event);
  };
  wheel();
  EXPECT_EQ(TakeCalls(), V{});
  paDraw->setFocus();
  wheel();
  EXPECT_EQ(TakeCalls(), (V{"Focus on", "MouseWheel 7,9 mod 2 delta 0,-120"}));
}

TEST_F(DrawInputFilterTest, InputMethodEventsAndQueries) {
  paDraw->setFocus();
  QInputMethodEvent compose("ka", {{QInputMethodEvent::Cursor, 1, 1, QVariant()}});
  QCoreApplication::sendEvent(paDraw, &compose);
  QInputMethodEvent commit;
  commit.setCommitString("か");
  QCoreApplication::sendEvent(paDraw, &commit);
  // The commit event has an empty preedit, yet no Cancel follows: the commit itself ends the
  // composition.
  EXPECT_EQ(FIme.Calls, (V{"Set ka at 1", "Commit か"}));

  FCursor = QRect(5, 6, 1, 14);
  QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle);
  QCoreApplication::sendEvent(paDraw, &query);
  EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
  EXPECT_EQ(query.value(Qt::ImCursorRectangle).toRect(), QRect(5, 6, 1, 14));
}

}  // namespace
}  // namespace lv
