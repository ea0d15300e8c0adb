// The page's cursor over paDraw: what a user sees for each engine cursor type, and the way it is
// carried from the engine's thread to the main thread.
#include "render/view_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "unit/fake_engine_fixture.h"

namespace lv {
namespace {

// What paDraw shows for an engine cursor type: a toolkit shape, or none (the window's arrow).
std::optional<Qt::CursorShape> ShownShape(int32_t type) {
  return QtCursorShape(CursorFromCefType(static_cast<TCefCursorType>(type)));
}

// A resize cursor shows the double arrow of its axis, whichever edge or both edges it names: a
// page's own resize handle on any side must look like one.
TEST(ViewCursor, ResizeCursorsShowTheArrowOfTheirAxis) {
  const struct {
    const char* axis;
    std::vector<TCefCursorType> types;
    Qt::CursorShape shape;
  } cases[] = {
      {"horizontal", {CT_EASTRESIZE, CT_WESTRESIZE, CT_EASTWESTRESIZE}, Qt::SizeHorCursor},
      {"vertical", {CT_NORTHRESIZE, CT_SOUTHRESIZE, CT_NORTHSOUTHRESIZE}, Qt::SizeVerCursor},
      {"rising diagonal", {CT_NORTHEASTRESIZE, CT_SOUTHWESTRESIZE, CT_NORTHEASTSOUTHWESTRESIZE}, Qt::SizeBDiagCursor},
      {"falling diagonal", {CT_NORTHWESTRESIZE, CT_SOUTHEASTRESIZE, CT_NORTHWESTSOUTHEASTRESIZE}, Qt::SizeFDiagCursor},
      {"column splitter", {CT_COLUMNRESIZE}, Qt::SplitHCursor},
      {"row splitter", {CT_ROWRESIZE}, Qt::SplitVCursor},
  };
  for (const auto& c : cases)
    for (const TCefCursorType type : c.types) EXPECT_EQ(ShownShape(type), c.shape) << c.axis << ", type " << type;
}

// Every type the engine can name shows something a user reads right: either a shape of the same
// meaning, or (for what the toolkit has no picture of) the window's own arrow, never a shape that
// means something else. An unknown type shows the window's arrow as well.
TEST(ViewCursor, EveryTypeShowsItsMeaningOrTheWindowsArrow) {
  const std::map<int32_t, Qt::CursorShape> meaningful = {
      {CT_POINTER, Qt::ArrowCursor},       {CT_CROSS, Qt::CrossCursor},       {CT_HAND, Qt::PointingHandCursor},
      {CT_IBEAM, Qt::IBeamCursor},         {CT_WAIT, Qt::WaitCursor},         {CT_HELP, Qt::WhatsThisCursor},
      {CT_MOVE, Qt::SizeAllCursor},        {CT_PROGRESS, Qt::BusyCursor},     {CT_NODROP, Qt::ForbiddenCursor},
      {CT_NOTALLOWED, Qt::ForbiddenCursor}, {CT_NONE, Qt::BlankCursor},       {CT_GRAB, Qt::DragMoveCursor},
      {CT_GRABBING, Qt::DragMoveCursor},
  };
  const std::set<Qt::CursorShape> resizeShapes = {Qt::SizeHorCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                                  Qt::SizeFDiagCursor, Qt::SplitHCursor, Qt::SplitVCursor};
  for (int32_t type = 0; type <= kCefCursorTypeCount; ++type) {
    SCOPED_TRACE("cursor type " + std::to_string(type));
    const std::optional<Qt::CursorShape> shown = ShownShape(type);
    const bool resize = type >= CT_EASTRESIZE && type <= CT_ROWRESIZE;
    if (resize) {
      ASSERT_TRUE(shown);
      EXPECT_TRUE(resizeShapes.contains(*shown));
    } else if (const auto it = meaningful.find(type); it != meaningful.end()) {
      EXPECT_EQ(shown, it->second);
    } else {
      EXPECT_EQ(shown, std::nullopt) << "panning, zoom, drag and drop, a page's picture and the rest show the arrow";
    }
  }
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
