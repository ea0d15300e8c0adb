// The IME composition's bounds: stored on the engine's thread in device pixels, applied to paDraw
// by the posted range message, and given to the input method as its cursor rectangle.
#include "render/composition_bounds.h"

#include <gtest/gtest.h>

#include <QInputMethodQueryEvent>
#include <thread>

#include "app/main_form.h"
#include "unit/fake_engine_fixture.h"

namespace lv {
namespace {

class CompositionBoundsTest : public TFakeEngineTest {};

TEST_F(CompositionBoundsTest, StoredInDevicePixelsAndPostedOncePerChange) {
  const struct {
    const char* Name;
    float Scale;
    TCefRectDynArray Logical;
    TCefRectDynArray Device;
  } cases[] = {
      {"scale 1 keeps them", 1.0f, {{2, 3, 5, 9}, {7, 3, 4, 9}}, {{2, 3, 5, 9}, {7, 3, 4, 9}}},
      {"scale 1.5 converts every field by itself", 1.5f, {{2, 3, 5, 9}}, {{3, 4, 7, 13}}},
      {"negative positions go down", 1.25f, {{-3, -1, 3, 1}}, {{-4, -2, 3, 1}}},
      {"none reported", 1.5f, {}, {}},
  };
  for (const auto& c : cases) {
    TBufferPanel paDraw(c.Scale);
    int posted = 0;
    TCompositionBounds bounds(paDraw, [&] { ++posted; });
    bounds.ChromiumIMECompositionRangeChanged({0, 1}, TCefRectDynArray{{9, 9, 9, 9}});  // replaced whole below
    bounds.ChromiumIMECompositionRangeChanged({4, 6}, c.Logical);
    EXPECT_EQ(bounds.DeviceBounds(), c.Device) << c.Name;
    EXPECT_EQ(bounds.SelectedRange(), (TCefRange{4, 6})) << c.Name;
    EXPECT_EQ(posted, 2) << c.Name;
  }
}

// Two changes before the main thread gets to the first message: both messages apply the later.
TEST_F(CompositionBoundsTest, EachMessageAppliesTheValuesCurrentThen) {
  TBufferPanel paDraw(1.0f);
  int posted = 0;
  TCompositionBounds bounds(paDraw, [&] { ++posted; });
  bounds.ChromiumIMECompositionRangeChanged({0, 2}, TCefRectDynArray{{1, 1, 1, 1}, {2, 2, 2, 2}});
  bounds.ChromiumIMECompositionRangeChanged({5, 6}, TCefRectDynArray{{7, 8, 9, 10}});
  ASSERT_EQ(posted, 2);
  for (int message = 0; message < posted; ++message) {
    bounds.RangeChangedMsg();
    EXPECT_EQ(paDraw.CompositionRange(), (TCefRange{5, 6}));
    EXPECT_EQ(paDraw.CompositionBounds(), (TCefRectDynArray{{7, 8, 9, 10}}));
  }
  // paDraw keeps copies: a later change is not seen until its own message.
  bounds.ChromiumIMECompositionRangeChanged({0, 0}, {});
  EXPECT_EQ(paDraw.CompositionBounds(), (TCefRectDynArray{{7, 8, 9, 10}}));
}

// The whole way in the window: the engine reports on its thread, the posted message moves the
// bounds to paDraw, and paDraw answers the input method's question with them.
TEST_F(CompositionBoundsTest, TheInputMethodAsksPaDrawWhereTheCompositionIs) {
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  form.show();
  form.paDraw->setFocus();
  IEngineClient* client = FEngine->Client();
  ASSERT_NE(client, nullptr);
  const TCefRect characters[] = {{40, 20, 10, 18}, {50, 20, 12, 18}};
  std::thread engine([&] { client->EngineIMECompositionRangeChanged({2, 4}, characters); });
  engine.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.paDraw->CompositionBounds().size() == 2; }));
  EXPECT_EQ(form.paDraw->CompositionRange(), (TCefRange{2, 4}));

  QInputMethodQueryEvent query(Qt::ImCursorRectangle);
  QCoreApplication::sendEvent(form.paDraw, &query);
  // The range starts past the two characters it has bounds for: the caret after the last one.
  EXPECT_EQ(query.value(Qt::ImCursorRectangle).toRect(), QRect(62, 20, 1, 18));

  std::thread ended([&] { client->EngineIMECompositionRangeChanged({4, 4}, {}); });
  ended.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.paDraw->CompositionBounds().empty(); }));
  QInputMethodQueryEvent again(Qt::ImCursorRectangle);
  QCoreApplication::sendEvent(form.paDraw, &again);
  EXPECT_EQ(again.value(Qt::ImCursorRectangle).toRect(), QRect());
}

}  // namespace
}  // namespace lv
