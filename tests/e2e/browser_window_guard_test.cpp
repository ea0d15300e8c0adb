// Windows of the browser's own that no rule names by kind are held out of the frames, closed as
// a cancel and named once in the engine log.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/engine_harness.h"
#include "e2e/x_window.h"

namespace lv {
namespace {

using namespace e2e;

class BrowserWindowGuard : public TEngineHarness {
 protected:
  // Waits until a paint shows the page (its colour at AX, AY); the paints after it are the ones
  // to check.
  size_t ShownAt(int AX, int AY) {
    size_t next = 0;
    FClient.WaitFor([&] {
      for (size_t i = 0; i < FClient.FPaints.size(); ++i) {
        const TPaint& p = FClient.FPaints[i];
        if (p.Kind == PET_VIEW && p.Rgb(AX, AY) == std::tuple(0, 128, 0)) next = i + 1;
      }
      return next > 0;
    });
    return next;
  }
};

constexpr char kHeldLine[] = "browser window held and closed: ";

// A page of one colour whose corner box keeps painting, and turns blue 60 animation frames after
// the first click: frames come all the while, and the blue one ends the watch.
std::string AnimatedPage(const std::string& AContent) {
  return "<style>html,body{margin:0;height:100%;background:rgb(0,128,0)}</style>" + AContent +
         "<div id='corner' style='position:absolute;right:0;bottom:0;width:40px;height:40px'></div><script>"
         "let after = -1, n = 0, clicks = 0;"
         "addEventListener('click', () => { console.log('click ' + ++clicks); if (after < 0) after = 0; });"
         "(function tick() { if (after >= 0) ++after; ++n;"
         " corner.style.background = after >= 60 ? 'rgb(0,0,255)' : n % 2 ? 'rgb(255,0,0)' : 'rgb(255,255,0)';"
         " requestAnimationFrame(tick); })();</script>";
}

std::string LogText(const std::string& ALogFile) {
  std::ifstream in(ALogFile);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int HeldLines(const std::string& ALogFile) {
  const std::string text = LogText(ALogFile);
  int lines = 0;
  for (size_t at = text.find(kHeldLine); at != std::string::npos; at = text.find(kHeldLine, at + 1)) ++lines;
  return lines;
}

// Pixels of paint `p` inside [x1, x2) x [y1, y2) (view pixels) that are not the page's green.
size_t Foreign(const TPaint& p, int x1, int y1, int x2, int y2) {
  size_t foreign = 0;
  for (int y = y1; y < std::min(y2, p.Height); ++y)
    for (int x = x1; x < std::min(x2, p.Width); ++x)
      if (p.Rgb(x, y) != std::tuple(0, 128, 0)) ++foreign;
  return foreign;
}

size_t Black(const TPaint& p, int x1, int y1, int x2, int y2) {
  size_t black = 0;
  for (int y = y1; y < std::min(y2, p.Height); ++y)
    for (int x = x1; x < std::min(x2, p.Width); ++x) {
      const auto [r, g, b] = p.Rgb(x, y);
      if (r < 16 && g < 16 && b < 16) ++black;
    }
  return black;
}

// Suggestions of a field with a list come in a bubble of the browser's own, one no rule of ours
// names by kind (the same window as the browser's other bubbles, drawn for a compositor we do not
// have: before, a black block under the field in most frames). It is held out of every frame:
// below the field each frame shows the page as it was, and no popup paint is black. It is closed,
// not just hidden: the window is gone. The field keeps its focus and its typing, the page keeps
// taking clicks, and the engine log names the window once.
TEST_F(BrowserWindowGuard, ABubbleNoRuleNamesIsHeldClosedAndNamedOnce) {
  ASSERT_TRUE(StartBrowser());
  const auto browser = BrowserProcess();
  ASSERT_TRUE(browser);
  const auto display = EnvironmentOf(browser->Pid, "DISPLAY");
  const auto authFile = EnvironmentOf(browser->Pid, "XAUTHORITY");
  ASSERT_TRUE(display && authFile);
  ASSERT_TRUE(LoadPage(AnimatedPage(
      "<input id='f' list='l' style='position:absolute;left:20px;top:20px;width:200px;height:20px'>"
      "<datalist id='l'><option value='alpha'><option value='beta'><option value='gamma'></datalist>")));
  const size_t before = ShownAt(100, 100);
  Click(100, 30);
  ASSERT_TRUE(FClient.WaitForPaint(
      [](const TPaint& p) { return p.Kind == PET_VIEW && p.Rgb(p.Width - 10, p.Height - 10) == std::tuple(0, 0, 255); },
      before));
  FClient.WaitFor([&] {
    for (size_t i = before; i < FClient.FPaints.size(); ++i) {
      const TPaint& p = FClient.FPaints[i];
      // Below the field, where the suggestions open, the page as it was; a list, were one shown,
      // drawn.
      if (p.Kind == PET_VIEW) {
        EXPECT_EQ(Foreign(p, 0, 50, 400, 250), 0u) << "paint " << i;
      } else {
        EXPECT_EQ(Black(p, 0, 0, p.Width, p.Height), 0u) << "popup paint " << i;
      }
    }
    return true;
  });
  EXPECT_TRUE(WaitUntil([&] { return CountBubbleWindows(*display, *authFile) == 0; }, kEventTimeout))
      << "the suggestions' window was not closed";
  const std::string log = LogText(FSettings.LogFile);
  EXPECT_EQ(HeldLines(FSettings.LogFile), 1) << log;
  const size_t held = log.find(kHeldLine);
  const std::string line = held == std::string::npos ? "" : log.substr(held, log.find('\n', held) - held);
  EXPECT_TRUE(line.starts_with(std::string(kHeldLine) + "'' (no class), notification, ")) << line;

  ASSERT_EQ(Ask("document.activeElement.id"), "f");
  TCefKeyEvent key;
  key.windows_key_code = 'X';
  key.character = key.unmodified_character = u'x';
  for (const TCefKeyEventType kind : {KEYEVENT_RAWKEYDOWN, KEYEVENT_CHAR, KEYEVENT_KEYUP}) {
    key.kind = kind;
    FEngine->SendKeyEvent(key);
  }
  EXPECT_TRUE(PageShows("document.getElementById('f').value", "x"));

  Click(400, 300);
  EXPECT_TRUE(FClient.WaitForConsole("click 2")) << "the page no longer takes clicks";
}

}  // namespace
}  // namespace lv
