// What the real engine paints and reports of a page: the first paint, console lines, resizing,
// and the browser's own windows (menus, tooltips) kept out of the page's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/engine_harness.h"
#include "e2e/x_window.h"

namespace lv {
namespace {

using namespace e2e;
using EngineBackend = TEngineHarness;

TEST_F(EngineBackend, TheFirstPaintIsTheWhiteBlankViewAndPagesPaintAfterIt) {
  ASSERT_TRUE(StartBrowser());
  const auto first = FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_VIEW; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Width, 734);
  EXPECT_EQ(first->Height, 490);
  EXPECT_TRUE(first->AllWhite());
  ASSERT_EQ(first->Dirty.size(), 1u);
  EXPECT_EQ(first->Dirty[0], (TCefRect{0, 0, 734, 490}));

  FEngine->LoadURL(DataUrl("<body style='background:#ff0000'></body>"));
  const auto red = FClient.WaitForPaint(
      [](const TPaint& p) { return p.Kind == PET_VIEW && p.Rgb(p.Width / 2, p.Height / 2) == std::tuple(255, 0, 0); });
  EXPECT_TRUE(red);

  const size_t before = FClient.PaintCount();
  FEngine->Invalidate(PET_VIEW);
  const auto full = FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_VIEW; }, before);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->Dirty.size(), 1u);
  EXPECT_EQ(full->Dirty[0], (TCefRect{0, 0, 734, 490}));
}

TEST_F(EngineBackend, ConsoleCallsAndUncaughtErrorsComeOnceEachAsTheEnginesOwnLines) {
  ASSERT_TRUE(StartBrowser());
  FEngine->ExecuteJavaScript("console.log('hello')", "", 1);
  FEngine->ExecuteJavaScript("console.warn('a', 1, [2, 3]); console.error('bad')", "", 1);
  FEngine->ExecuteJavaScript("setTimeout(() => { throw new Error('boom\\nsecond line'); }, 0)", "", 1);
  FEngine->ExecuteJavaScript("undefinedFunction()", "http://example.test/script.js", 10);
  FEngine->ExecuteJavaScript("console.log('marker')", "", 1);
  ASSERT_TRUE(FClient.WaitForConsole("marker"));
  const auto error = FClient.WaitForConsole("Uncaught Error: boom");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Level, LOGSEVERITY_ERROR);

  EXPECT_EQ(FClient.ConsoleCount("hello"), 1u);
  const auto warning = FClient.WaitForConsole("a 1 2,3");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->Level, LOGSEVERITY_WARNING);
  EXPECT_EQ(FClient.WaitForConsole("bad")->Level, LOGSEVERITY_ERROR);
  EXPECT_EQ(FClient.WaitForConsole("hello")->Level, LOGSEVERITY_INFO);
  const auto thrown = FClient.WaitForConsole("Uncaught ReferenceError: undefinedFunction is not defined");
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->Source, "http://example.test/script.js");
  EXPECT_EQ(thrown->Line, 10);

  ASSERT_TRUE(LoadPage("<script>\nconsole.log('from the page');\n</script>"));
  const auto fromPage = FClient.WaitForConsole("from the page");
  ASSERT_TRUE(fromPage);
  EXPECT_EQ(fromPage->Line, 2);
  EXPECT_EQ(fromPage->Source.rfind("data:text/html,", 0), 0u);
}

// The browser's messages that come while a paint is captured are handled at once, not when the
// next message or X event wakes the engine: here each line follows its paint and then the page
// is still, so a line left waiting would wait for good.
TEST_F(EngineBackend, ALineThatComesDuringACaptureIsHandledWithoutWaitingForAnother) {
  ASSERT_TRUE(StartBrowser());
  // A large view: each capture takes long enough for lines to come during it.
  FClient.SetViewSize(3840, 2160);
  FEngine->WasResized();
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Width == 3840 && p.Height == 2160; }));
  ASSERT_TRUE(LoadPage("<body></body>"));
  for (int i = 0; i < 60; ++i) {
    const std::string line = "painted " + std::to_string(i);
    FEngine->ExecuteJavaScript("document.body.style.background = '" + std::string(i % 2 ? "#f00" : "#00f") +
                                   "'; requestAnimationFrame(() => setTimeout(() => console.log('" + line + "'), " +
                                   std::to_string(i % 25) + "))",
                               "", 1);
    ASSERT_TRUE(FClient.WaitForConsole(line)) << "still waiting after " << i << " lines";
  }
}

TEST_F(EngineBackend, ResizingGivesAPaintOfTheNewSizeEvenWhenTheSizeDidNotChange) {
  ASSERT_TRUE(StartBrowser());
  FClient.SetViewSize(400, 300);
  size_t before = FClient.PaintCount();
  FEngine->WasResized();
  EXPECT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Width == 400 && p.Height == 300; }, before));
  EXPECT_EQ(Ask("innerWidth + 'x' + innerHeight"), "400x300");

  before = FClient.PaintCount();
  FEngine->WasResized();
  const auto again = FClient.WaitForPaint([](const TPaint&) { return true; }, before);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Width, 400);
  EXPECT_EQ(again->Height, 300);

  // Bigger than the screen allows: clamped to the largest view.
  FClient.SetViewSize(5000, 5000);
  before = FClient.PaintCount();
  FEngine->WasResized();
  EXPECT_TRUE(FClient.WaitForPaint(
      [](const TPaint& p) { return p.Width == kMaxViewWidth && p.Height == kMaxViewHeight; }, before));
}

TEST_F(EngineBackend, TheBrowsersContextMenuNeverReachesAFrame) {
  ASSERT_TRUE(StartBrowser());
  // A corner that keeps painting turns blue 60 animation frames after the right-click: the menu
  // opens, is closed and its place repainted well within that, and frames keep coming meanwhile.
  ASSERT_TRUE(LoadPage(
      "<div id='c' style='position:absolute;left:0;top:0;width:40px;height:40px'></div><script>"
      "let after = -1, n = 0; addEventListener('contextmenu', () => { after = 0; });"
      "(function tick() { if (after >= 0) ++after; ++n;"
      " c.style.background = after >= 60 ? 'rgb(0,0,255)' : n % 2 ? 'rgb(255,0,0)' : 'rgb(0,255,0)';"
      " requestAnimationFrame(tick); })();</script>"));
  const size_t before = FClient.PaintCount();
  Click(300, 200, MBT_RIGHT);
  ASSERT_TRUE(FClient.WaitForPaint(
      [](const TPaint& p) { return p.Kind == PET_VIEW && p.Rgb(10, 10) == std::tuple(0, 0, 255); }, before));
  FClient.WaitFor([&] {
    // The menu sits right of and below the click.
    for (size_t i = before; i < FClient.FPaints.size(); ++i) {
      EXPECT_EQ(FClient.FPaints[i].Rgb(400, 300), std::tuple(255, 255, 255)) << "paint " << i;
    }
    EXPECT_TRUE(FClient.FPopupShows.empty());
    return true;
  });
}

TEST_F(EngineBackend, ATooltipNeverReachesAFrame) {
  ASSERT_TRUE(StartBrowser());
  // With the X pointer in the browser's window, as for a shown view, the browser shows tooltips.
  FEngine->SetCursorTracking(true);
  // The browser shows a tooltip only while the X pointer itself rests over the titled element, so
  // the test moves it along with the page's mouse: otherwise no tooltip ever maps and the test
  // could not tell a frame that keeps it out from one that does not. The view lies at the
  // screen's origin.
  const auto browser = BrowserProcess();
  ASSERT_TRUE(browser);
  const auto display = EnvironmentOf(browser->Pid, "DISPLAY");
  const auto authFile = EnvironmentOf(browser->Pid, "XAUTHORITY");
  ASSERT_TRUE(display && authFile);
  // The corner turns blue 90 animation frames after the mouse came over the titled area: well
  // past the delay after which a tooltip shows, with frames coming all the while.
  ASSERT_TRUE(LoadPage(
      "<div title='a tooltip that must not show' style='position:absolute;left:0;top:0;width:400px;height:300px;"
      "background:rgb(0,255,0)'></div><div id='c' style='position:absolute;left:500px;top:0;width:40px;height:40px'>"
      "</div><script>let after = -1, n = 0; addEventListener('mousemove', () => { if (after < 0) after = 0; });"
      "(function tick() { if (after >= 0) ++after; ++n;"
      " c.style.background = after >= 90 ? 'rgb(0,0,255)' : n % 2 ? 'rgb(255,0,0)' : 'rgb(255,255,0)';"
      " requestAnimationFrame(tick); })();</script>"));
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Rgb(200, 150) == std::tuple(0, 255, 0); }));
  const size_t before = FClient.PaintCount();
  for (int step = 0; step < 10; ++step) {
    ASSERT_TRUE(MovePointer(*display, *authFile, 100 + step * 5, 100));
    FEngine->SendMouseMoveEvent(TCefMouseEvent{100 + step * 5, 100, 0}, false);
  }
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Rgb(510, 10) == std::tuple(0, 0, 255); }, before));
  FClient.WaitFor([&] {
    for (size_t i = before; i < FClient.FPaints.size(); ++i) {
      const TPaint& paint = FClient.FPaints[i];
      size_t other = 0;
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) other += paint.Rgb(x, y) != std::tuple(0, 255, 0);
      EXPECT_EQ(other, 0u) << "paint " << i;
    }
    return true;
  });
}

}  // namespace
}  // namespace lv
