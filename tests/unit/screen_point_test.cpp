// The engine's screen-point question, answered through paDraw's real place on the screen.
#include <gtest/gtest.h>

#include <thread>

#include "app/main_form.h"
#include "render/screen_mapping.h"
#include "unit/fake_engine_fixture.h"

namespace lv {
namespace {

TEST(ScreenPoint, ConvertsThenMaps) {
  const TCefPoint origin{300, 200};
  const struct {
    const char* Name;
    float Scale;
    TCefPoint View;
    TCefPoint Expected;
  } cases[] = {
      {"scale 1 is the client mapping", 1.0f, {10, 7}, {310, 207}},
      {"scale 1.25", 1.25f, {10, 7}, {312, 208}},
      {"scale 1.5 takes 10.5 down", 1.5f, {10, 7}, {315, 210}},
      {"scale 1.5, -1 goes down to -2", 1.5f, {-1, -1}, {298, 198}},
      {"negative at scale 1", 1.0f, {-5, -300}, {295, -100}},
      {"scale 1.25, -3 is -3.75 taken down", 1.25f, {-3, 0}, {296, 200}},
  };
  for (const auto& c : cases) EXPECT_EQ(ViewPointToScreen(c.View.x, c.View.y, c.Scale, origin), c.Expected) << c.Name;
}

class ScreenPointForm : public TFakeEngineTest {};

// The engine asks on its own thread; the answer follows the window as it moves.
TEST_F(ScreenPointForm, FollowsTheWindowOnTheScreen) {
  FApp->DeviceScaleFactor = 1.5f;
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  form.move(100, 200);
  form.show();
  ASSERT_NE(FEngine->Client(), nullptr);
  auto ask = [&](int viewX, int viewY) {
    TCefPoint screen{-99, -99};
    bool answered = false;
    std::thread engine([&] { answered = FEngine->Client()->EngineGetScreenPoint(viewX, viewY, screen.x, screen.y); });
    engine.join();
    EXPECT_TRUE(answered);
    return screen;
  };
  auto origin = [&] {
    const QPoint at = form.paDraw->mapToGlobal(QPoint(0, 0));
    return TCefPoint{at.x(), at.y()};
  };
  ASSERT_TRUE(ProcessEventsUntil([&] { return ask(0, 0) == origin(); }));
  const TCefPoint at = origin();
  // The window's client area (the platform may add a frame around 100, 200), then the URL panel.
  EXPECT_EQ(at, (TCefPoint{form.geometry().x(), form.geometry().y() + kTopPanelHeight}));
  EXPECT_NEAR(at.x, 100, 10);
  EXPECT_EQ(ask(10, 7), (TCefPoint{at.x + 15, at.y + 10}));
  EXPECT_EQ(ask(-1, -1), (TCefPoint{at.x - 2, at.y - 2}));

  form.move(400, 50);
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return origin() != at && ask(10, 7) == TCefPoint{origin().x + 15, origin().y + 10};
  })) << "the answer did not follow the window";
}

}  // namespace
}  // namespace lv
