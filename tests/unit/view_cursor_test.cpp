// The page's cursor over paDraw: the engine's cursor type through the framework's cursor table
// to the toolkit's cursor, carried from the engine's thread to the main thread.
#include "render/view_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/main_form.h"
#include "unit/fake_engine_fixture.h"

namespace lv {
namespace {

TEST(ViewCursor, EveryEngineCursorType) {
  // Indexed by TCefCursorType, 0 to 49.
  const TCursor expected[kCefCursorTypeCount] = {
      crArrow,    crCross,    crHandPoint, crIBeam,    crHourGlass, crHelp,     // 0-5
      crSizeWE,   crSizeNS,   crSizeNESW,  crSizeNWSE,                          // 6-9 east, north, ne, nw
      crSizeNS,   crSizeNWSE, crSizeNESW,  crSizeWE,                            // 10-13 south, se, sw, west
      crSizeNS,   crSizeWE,   crSizeNESW,  crSizeNWSE,                          // 14-17 the two-way arrows
      crHSplit,   crVSplit,                                                     // 18-19 column, row
      crDefault,  crDefault,  crDefault,   crDefault,  crDefault,   crDefault,  // 20-25 panning
      crDefault,  crDefault,  crDefault,                                        // 26-28 panning
      crSizeAll,  crDefault,  crDefault,   crDefault,  crDefault,  // 29-33 move, vertical text, cell, menu, alias
      crAppStart, crNo,       crDefault,   crNone,     crNo,       // 34-38 progress, no-drop, copy, none, not-allowed
      crDefault,  crDefault,  crDrag,      crDrag,                 // 39-42 zoom in and out, grab, grabbing
      crDefault,  crDefault,  crDefault,                           // 43-45 middle panning, custom
      crDefault,  crDefault,  crDefault,   crDefault,              // 46-49 drag and drop
  };
  for (int32_t type = 0; type < kCefCursorTypeCount; ++type)
    EXPECT_EQ(CursorFromCefType(static_cast<TCefCursorType>(type)), expected[type]) << "cursor type " << type;
  EXPECT_EQ(CursorFromCefType(static_cast<TCefCursorType>(kCefCursorTypeCount)), crDefault) << "an unknown type";
}

TEST(ViewCursor, FrameworkCursorsAsToolkitShapes) {
  const struct {
    TCursor Cursor;
    std::optional<Qt::CursorShape> Shape;
  } cases[] = {
      {crDefault, std::nullopt},
      {crNone, Qt::BlankCursor},
      {crArrow, Qt::ArrowCursor},
      {crCross, Qt::CrossCursor},
      {crIBeam, Qt::IBeamCursor},
      {crSizeNESW, Qt::SizeBDiagCursor},
      {crSizeNS, Qt::SizeVerCursor},
      {crSizeNWSE, Qt::SizeFDiagCursor},
      {crSizeWE, Qt::SizeHorCursor},
      {crHourGlass, Qt::WaitCursor},
      {crDrag, Qt::DragMoveCursor},
      {crHSplit, Qt::SplitHCursor},
      {crVSplit, Qt::SplitVCursor},
      {crNo, Qt::ForbiddenCursor},
      {crAppStart, Qt::BusyCursor},
      {crHelp, Qt::WhatsThisCursor},
      {crHandPoint, Qt::PointingHandCursor},
      {crSizeAll, Qt::SizeAllCursor},
  };
  for (const auto& c : cases) EXPECT_EQ(QtCursorShape(c.Cursor), c.Shape) << "framework cursor " << c.Cursor;
}

class ViewCursorForm : public TFakeEngineTest {
 protected:
  // Raises the cursor change on a thread of its own, as the engine does.
  static void RaiseFromEngine(IEngineClient* client, TCefCursorType type) {
    std::thread engine([&] { client->EngineCursorChange(type); });
    engine.join();
  }
  static bool HasOwnCursor(const QWidget& widget) { return widget.testAttribute(Qt::WA_SetCursor); }
};

TEST_F(ViewCursorForm, TheEnginesCursorReachesPaDrawOnTheMainThread) {
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  IEngineClient* client = FEngine->Client();
  ASSERT_NE(client, nullptr);

  RaiseFromEngine(client, CT_HAND);
  EXPECT_FALSE(HasOwnCursor(*form.paDraw)) << "set on the engine's thread instead of posted";
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.ViewCursor().Cursor() == crHandPoint; }));
  EXPECT_EQ(form.paDraw->cursor().shape(), Qt::PointingHandCursor);

  RaiseFromEngine(client, CT_COLUMNRESIZE);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.ViewCursor().Cursor() == crHSplit; }));
  EXPECT_EQ(form.paDraw->cursor().shape(), Qt::SplitHCursor);

  RaiseFromEngine(client, CT_NONE);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.ViewCursor().Cursor() == crNone; }));
  EXPECT_EQ(form.paDraw->cursor().shape(), Qt::BlankCursor);

  // A page's own picture is not shown: paDraw drops its cursor and the window's arrow shows.
  RaiseFromEngine(client, CT_CUSTOM);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.ViewCursor().Cursor() == crDefault; }));
  EXPECT_FALSE(HasOwnCursor(*form.paDraw));
}

TEST_F(ViewCursorForm, TheCursorIsFollowedWhilePaDrawIsOnTheScreen) {
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  EXPECT_TRUE(FEngine->CursorTracking.empty()) << "a window never shown wants no cursor";
  form.show();
  EXPECT_EQ(FEngine->CursorTracking, std::vector<bool>{true});
  form.hide();
  EXPECT_EQ(FEngine->CursorTracking, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace lv
