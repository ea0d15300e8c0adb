// What a page learns of its screen and its browser on the real engine: the screen is the view at
// every size up to 4K, a select list or a picker at the bottom opens inside the view, WebGL draws
// into the frames, and nothing says the browser is driven.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "e2e/engine_harness.h"

namespace lv {
namespace {

using namespace e2e;
using EngineBackend = TEngineHarness;

// Bytes the X server's framebuffer file really holds (its holes hold none).
std::optional<long long> FramebufferBytes(pid_t AXvfb) {
  const std::vector<std::string> arguments = ArgumentsOf(AXvfb);
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    struct stat info;
    if (arguments[i] == "-fbdir" && ::stat((arguments[i + 1] + "/Xvfb_screen0").c_str(), &info) == 0)
      return static_cast<long long>(info.st_blocks) * 512;
  }
  return std::nullopt;
}

// A frame of the page at `width` x `height`: each corner of the view has its own colour.
bool ShowsCorners(const TPaint& p, int width, int height) {
  return p.Kind == PET_VIEW && p.Width == width && p.Height == height && p.Rgb(0, 0) == std::tuple(255, 0, 0) &&
         p.Rgb(width - 1, 0) == std::tuple(0, 255, 0) && p.Rgb(0, height - 1) == std::tuple(0, 0, 255) &&
         p.Rgb(width - 1, height - 1) == std::tuple(255, 0, 255) && p.Rgb(width / 2, height / 2) == std::tuple(255, 255, 255);
}

TEST_F(EngineBackend, TheScreenIsTheViewAtEverySizeAndTheFramesShowThePageWhole) {
  ASSERT_TRUE(StartBrowser());
  const auto xvfb = XvfbProcess();
  ASSERT_TRUE(xvfb);
  ASSERT_TRUE(LoadPage(
      "<style>div{position:fixed;width:8px;height:8px}</style>"
      "<div style='left:0;top:0;background:#f00'></div><div style='right:0;top:0;background:#0f0'></div>"
      "<div style='left:0;bottom:0;background:#00f'></div><div style='right:0;bottom:0;background:#f0f'></div>"
      "<iframe id=f srcdoc='<p>inner' style='position:fixed;left:100px;top:100px;border:0'></iframe>"));
  const std::string screen = "screen.width + 'x' + screen.height + ' ' + screen.availWidth + 'x' + screen.availHeight";
  EXPECT_EQ(Ask(screen), "734x490 734x490") << "before any resize";

  struct TCase {
    int Width, Height;
  };
  // Down, up to the largest common display, and back: the screen follows each, and the server
  // gives back the framebuffer a large view needed.
  for (const TCase& c : {TCase{400, 300}, TCase{1280, 720}, TCase{3840, 2160}, TCase{500, 1000}, TCase{734, 490}}) {
    const std::string size = std::to_string(c.Width) + "x" + std::to_string(c.Height);
    SCOPED_TRACE(size);
    FClient.SetViewSize(c.Width, c.Height);
    const size_t before = FClient.PaintCount();
    FEngine->WasResized();
    EXPECT_TRUE(FClient.WaitForPaint([&](const TPaint& p) { return ShowsCorners(p, c.Width, c.Height); }, before));
    EXPECT_TRUE(PageShows(screen, size + " " + size)) << Ask(screen).value_or("no answer");
    EXPECT_EQ(Ask("innerWidth + 'x' + innerHeight"), size);
    EXPECT_EQ(Ask("f.contentWindow.screen.width + 'x' + f.contentWindow.screen.height"), size) << "in a sub-frame";
  }
  const auto held = FramebufferBytes(xvfb->Pid);
  ASSERT_TRUE(held);
  // 734 x 490 needs about 2 MB of the 64 MB a 4096 x 4096 screen takes.
  EXPECT_LT(*held, 8ll << 20);
}

// A window just mapped or resized holds, until the browser draws into it, what the server put
// there: the window's background fill, or what lay below. A frame may show the page, or black
// where the browser has not laid the page out at the new size yet; nothing else.
TEST_F(EngineBackend, FramesAfterAResizeHoldOnlyWhatTheBrowserDrew) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_VIEW; }));
  const auto drawn = [](const TPaint& p) -> testing::AssertionResult {
    for (int y = 0; y < p.Height; ++y) {
      for (int x = 0; x < p.Width; ++x) {
        const auto rgb = p.Rgb(x, y);
        if (rgb != std::tuple(255, 255, 255) && rgb != std::tuple(0, 0, 0)) {
          const auto [r, g, b] = rgb;
          return testing::AssertionFailure() << "(" << r << ", " << g << ", " << b << ") at " << x << ", " << y;
        }
      }
    }
    return testing::AssertionSuccess();
  };
  for (const auto& size : {std::pair{1600, 1000}, {640, 400}, {1920, 1080}, {1000, 1200}, {734, 490}}) {
    const int width = size.first, height = size.second;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    FClient.SetViewSize(width, height);
    const size_t before = FClient.PaintCount();
    FEngine->WasResized();
    // Once the page is whole at the new size, every frame of that size so far is looked at.
    ASSERT_TRUE(FClient.WaitForPaint(
        [&](const TPaint& p) { return p.Kind == PET_VIEW && p.Width == width && p.Height == height && p.AllWhite(); },
        before));
    std::vector<TPaint> sized;
    FClient.WaitFor([&] {
      for (size_t i = before; i < FClient.FPaints.size(); ++i) {
        const TPaint& p = FClient.FPaints[i];
        if (p.Kind == PET_VIEW && p.Width == width && p.Height == height) sized.push_back(p);
      }
      return true;
    });
    for (const TPaint& p : sized) EXPECT_TRUE(drawn(p));
  }
}

TEST_F(EngineBackend, ListsAndPickersAtTheBottomOpenUpwardInsideTheView) {
  ASSERT_TRUE(StartBrowser());
  FClient.SetViewSize(600, 400);
  FEngine->WasResized();
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Width == 600 && p.Height == 400; }));
  std::string options;
  for (int i = 0; i < 12; ++i) options += "<option>option " + std::to_string(i) + "</option>";
  struct TCase {
    std::string Element;  // with id=e, at the view's bottom
    int LeastHeight;      // of the open popup
  };
  const std::string place = " style='position:absolute;left:20px;bottom:4px;width:200px;font-size:16px'";
  for (const TCase& c : {TCase{"<select id=e" + place + ">" + options + "</select>", 12 * 12},
                         TCase{"<input id=e type=date onclick='this.showPicker()'" + place + ">", 150},
                         TCase{"<input id=e type=time onclick='this.showPicker()'" + place + ">", 150},
                         TCase{"<input id=e type=color value='#4080c0'" + place + ">", 150}}) {
    SCOPED_TRACE(c.Element.substr(0, 20));
    size_t shows = 0;
    FClient.WaitFor([&] {
      shows = FClient.FPopupSizes.size();
      return true;
    });
    ASSERT_TRUE(LoadPage(c.Element));
    const auto top = Ask("Math.round(e.getBoundingClientRect().top)");
    ASSERT_TRUE(top);
    Click(60, std::stoi(*top) + 8);
    ASSERT_TRUE(FClient.WaitFor([&] { return FClient.FPopupSizes.size() > shows; }));
    TCefRect popup;
    FClient.WaitFor([&] {
      popup = FClient.FPopupSizes.back();
      return true;
    });
    EXPECT_GE(popup.y, 0);
    EXPECT_LE(popup.y + popup.height, std::stoi(*top)) << "the popup covers its element or opens below it";
    EXPECT_GE(popup.height, c.LeastHeight) << "the popup has no room for its content";
    // Its content is drawn: dark text on it.
    const auto paint = FClient.WaitForPaint([&](const TPaint& p) {
      if (p.Kind != PET_POPUP || p.Width != popup.width || p.Height != popup.height) return false;
      for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x)
          if (std::get<0>(p.Rgb(x, y)) < 80) return true;
      return false;
    });
    EXPECT_TRUE(paint);
  }
}

TEST_F(EngineBackend, WebGlDrawsInSoftwareAndReachesTheFrames) {
  ASSERT_TRUE(StartBrowser());
  struct TCase {
    const char* Context;
    const char* Colour;  // clearColor's arguments
    std::tuple<int, int, int> Rgb;
  };
  for (const TCase& c : {TCase{"webgl", "1, 0, 1, 1", {255, 0, 255}}, TCase{"webgl2", "0, 1, 1, 1", {0, 255, 255}}}) {
    SCOPED_TRACE(c.Context);
    ASSERT_TRUE(LoadPage(std::string("<canvas id=c width=200 height=100 style='position:absolute;left:50px;top:40px'>"
                                     "</canvas><script>const g = c.getContext('") +
                         c.Context + "', {preserveDrawingBuffer: true}); console.log('context ' + !!g);"
                         "if (g) { g.clearColor(" + c.Colour + "); g.clear(g.COLOR_BUFFER_BIT); }</script>"));
    EXPECT_TRUE(FClient.WaitForConsole("context true"));
    // Every pixel of the canvas, and not one beyond it.
    EXPECT_TRUE(FClient.WaitForPaint([&](const TPaint& p) {
      if (p.Kind != PET_VIEW) return false;
      for (int y = 40; y < 140; ++y)
        for (int x = 50; x < 250; ++x)
          if (p.Rgb(x, y) != c.Rgb) return false;
      return p.Rgb(49, 40) == std::tuple(255, 255, 255) && p.Rgb(250, 139) == std::tuple(255, 255, 255) &&
             p.Rgb(50, 39) == std::tuple(255, 255, 255) && p.Rgb(249, 140) == std::tuple(255, 255, 255);
    }));
  }
}

TEST_F(EngineBackend, NothingTellsThePageItIsDriven) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage("<iframe id=f srcdoc='<p>inner'></iframe>"));
  struct TCase {
    const char* Expression;
    const char* Expected;
  };
  for (const TCase& c : {
           TCase{"navigator.webdriver", "false"},
           TCase{"f.contentWindow.navigator.webdriver", "false"},
           TCase{"/HeadlessChrome|Headless/.test(navigator.userAgent)", "false"},
           TCase{"/Chrome\\/[0-9.]+ Safari\\/[0-9.]+$/.test(navigator.userAgent)", "true"},
           // No bar above the page: the view is all the window has.
           TCase{"outerHeight - innerHeight", "0"},
       }) {
    EXPECT_EQ(Ask(c.Expression), c.Expected) << c.Expression;
  }
}

}  // namespace
}  // namespace lv
