// The display's scale factor, end to end: lanternview started on an X display of this test's own
// whose DPI says 1.5 or 2 renders at that scale, pixel for pixel as the browser alone does, while
// the host's click points still reach the page unconverted, in its own logical pixels. With its
// window shown there, a person's click lands on what the window shows under the pointer.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bare_browser.h"
#include "e2e/data_url.h"
#include "e2e/host_harness.h"
#include "e2e/shown_window.h"
#include "e2e/x_window.h"
#include "platform/cef/units.h"

namespace lv::e2e {
namespace {

using host::TFrame;

struct TScaleCase {
  int Dpi;
  float Scale;
};

void PrintTo(const TScaleCase& ACase, std::ostream* AOut) { *AOut << ACase.Dpi << " DPI, scale " << ACase.Scale; }

constexpr int kLogicalWidth = 400;
constexpr int kLogicalHeight = 300;

// No text: fonts may be hinted differently with and without a window; shapes are not.
const std::string kPage = DataUrl(
    "<body style='margin:0;background:#fff'>"
    "<div id=a style='position:absolute;left:10px;top:7px;width:33px;height:21px;background:rgb(200,0,0)'></div>"
    "<div id=b style='position:absolute;left:200px;top:100px;width:60px;height:40px;background:rgb(0,0,200)'></div>"
    "<div style='position:absolute;left:50px;top:150px;width:101px;height:1px;background:rgb(0,150,0)'></div>"
    "<div style='position:absolute;left:120px;top:30px;width:41px;height:41px;border-radius:50%;"
    "background:rgb(0,120,120)'></div>"
    "<script>document.addEventListener('mousedown', e => "
    "console.log('hit ' + (e.target.id || 'none') + ' ' + e.clientX + ',' + e.clientY));</script></body>");

// lanternview on an X display of the test's own, and a bare headless browser beside it.
class BareComparison : public THostHarness {
 protected:
  void TearDown() override {
    // Our own children go before the harness looks for strays.
    FBare.reset();
    FDisplay.reset();
    THostHarness::TearDown();
  }

  // Starts lanternview on an X display of this test's own with that DPI (0: the server's own), and
  // waits for its first frame.
  void StartOnOwnDisplay(int ADpi) {
    FDisplay = std::make_unique<bench::TXServer>(1280, 1024, ADpi);
    host::TLanternviewOptions options = DefaultOptions();
    options.SetEnvironment = {{"DISPLAY", FDisplay->Display()}};
    options.UnsetEnvironment = {"XAUTHORITY", "WAYLAND_DISPLAY"};
    StartLanternviewWith(std::move(options));
    ASSERT_TRUE(WaitForLinks());
    ASSERT_TRUE(WaitForAnyFrame()) << Lanternview().Output();
  }

  // Starts the bare browser on APage at the logical size and scale, and takes its screenshot once
  // the page is loaded and drawn.
  std::optional<bench::TRgbImage> BareScreenshot(const std::string& APage, float AScale,
                                                 std::vector<std::string> AGpuArgs = {}) {
    bench::TBrowserOptions bare;
    bare.DisableGpu = AGpuArgs.empty();
    bare.Width = kLogicalWidth;
    bare.Height = kLogicalHeight;
    bare.Url = APage;
    std::ostringstream scale;
    scale << AScale;
    bare.ExtraArgs = std::move(AGpuArgs);
    bare.ExtraArgs.push_back("--force-device-scale-factor=" + scale.str());
    FBare = std::make_unique<bench::TBareBrowser>(bare, nullptr);
    // Loaded, and one frame drawn after that; the page may still be replacing the first document,
    // which ends an evaluation in it.
    const auto loadDeadline = std::chrono::steady_clock::now() + kReactionTimeout;
    for (;;) {
      try {
        const nlohmann::json result = FBare->PageCall(
            "Runtime.evaluate",
            {{"expression",
              "new Promise(r => { const done = () => requestAnimationFrame(() => r(location.protocol)); "
              "if (document.readyState === 'complete') done(); else addEventListener('load', done); })"},
             {"awaitPromise", true},
             {"returnByValue", true}});
        if (result["result"].value("value", "") == "data:") break;
      } catch (const std::runtime_error&) {
      }
      if (std::chrono::steady_clock::now() >= loadDeadline) {
        ADD_FAILURE() << "the bare browser never showed the page";
        return std::nullopt;
      }
    }
    // Headless, the window size does not make the viewport; the scale stays the forced one (0).
    FBare->PageCall("Emulation.setDeviceMetricsOverride",
                    {{"width", kLogicalWidth}, {"height", kLogicalHeight}, {"deviceScaleFactor", 0}, {"mobile", false}});
    return bench::PngImage(bench::Base64Decode(FBare->PageCall("Page.captureScreenshot", {{"format", "png"}})["data"]));
  }

  std::unique_ptr<bench::TXServer> FDisplay;
  std::unique_ptr<bench::TBareBrowser> FBare;
};

class DisplayScale : public BareComparison, public ::testing::WithParamInterface<TScaleCase> {};

std::string FirstDifference(const TFrame& AFrame, const bench::TRgbImage& AShot) {
  if (AFrame.Width() != AShot.Width || AFrame.Height() != AShot.Height) {
    std::ostringstream text;
    text << "frame " << AFrame.Width() << "x" << AFrame.Height() << ", screenshot " << AShot.Width << "x" << AShot.Height;
    return text.str();
  }
  size_t count = 0;
  std::string first;
  for (int y = 0; y < AShot.Height; ++y)
    for (int x = 0; x < AShot.Width; ++x) {
      const host::TRgb ours = AFrame.Pixel(x, y);
      const bench::TRgb8 theirs = AShot.At(x, y);
      if (ours.R == theirs.R && ours.G == theirs.G && ours.B == theirs.B) continue;
      if (count++ == 0)
        first = "at " + std::to_string(x) + "," + std::to_string(y) + " frame " + host::ToString(ours) +
                ", screenshot " + host::ToString({theirs.R, theirs.G, theirs.B});
    }
  return count == 0 ? std::string() : std::to_string(count) + " pixels differ, first " + first;
}

TEST_P(DisplayScale, FramesMatchTheBrowsersOwnScreenshotAndHostPointsStayLogical) {
  const TScaleCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartOnOwnDisplay(c.Dpi));

  const int width = LogicalToDevice(kLogicalWidth, c.Scale);
  const int height = LogicalToDevice(kLogicalHeight, c.Scale);
  SendCommand(host::WindowSizeCommand(width, height));
  SendCommand(host::LoadWebUrlCommand(kPage));

  const std::optional<bench::TRgbImage> bareShot = BareScreenshot(kPage, c.Scale);
  ASSERT_TRUE(bareShot);
  const bench::TRgbImage& shot = *bareShot;
  ASSERT_EQ(shot.Width, width);
  ASSERT_EQ(shot.Height, height);

  std::string difference = "no frame of the page";
  const std::optional<TFrame> frame = WaitForFrame(
      [&](const TFrame& f) {
        difference = FirstDifference(f, shot);
        return difference.empty();
      },
      kReactionTimeout);
  EXPECT_TRUE(frame) << difference;

  // The middle of "b" in logical pixels; divided by the scale it would lie outside "b".
  const int logicalX = 230, logicalY = 120;
  SendCommand(host::MouseClickCommand(logicalX, logicalY));
  const bool hit = WaitForConsole("hit b " + std::to_string(logicalX) + "," + std::to_string(logicalY), kReactionTimeout).has_value();
  std::string seen;
  for (const host::TConsoleMessage& message : Host().Stats().Console) seen += "[" + message.Text + "] ";
  EXPECT_TRUE(hit) << "console: " << seen;
}

// A WebGL canvas reaches the frames as the browser's own screenshot shows it. Each pixel's colour
// comes from its place, in whole steps of 1/255, so no pixel can pass for another.
TEST_F(BareComparison, WebGlCanvasMatchesTheBrowsersOwnScreenshot) {
  const std::string page = DataUrl(
      "<body style='margin:0;background:#fff'><canvas id=c width=300 height=200 "
      "style='position:absolute;left:30px;top:40px'></canvas><script>"
      "const g = c.getContext('webgl', {antialias: false});"
      "const shader = (type, text) => { const s = g.createShader(type); g.shaderSource(s, text);"
      "  g.compileShader(s); return s; };"
      "const p = g.createProgram();"
      "g.attachShader(p, shader(g.VERTEX_SHADER, 'attribute vec2 a; void main() { gl_Position = vec4(a, 0, 1); }'));"
      "g.attachShader(p, shader(g.FRAGMENT_SHADER, 'precision highp float; void main() {"
      "  vec2 f = floor(gl_FragCoord.xy); gl_FragColor = vec4(mod(f.x, 256.0) / 255.0,"
      "  mod(f.y * 3.0, 256.0) / 255.0, mod(f.x + f.y, 256.0) / 255.0, 1); }'));"
      "g.linkProgram(p); g.useProgram(p);"
      "g.bindBuffer(g.ARRAY_BUFFER, g.createBuffer());"
      "g.bufferData(g.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), g.STATIC_DRAW);"
      "g.enableVertexAttribArray(0); g.vertexAttribPointer(0, 2, g.FLOAT, false, 0, 0);"
      "g.drawArrays(g.TRIANGLE_STRIP, 0, 4);</script></body>");
  ASSERT_NO_FATAL_FAILURE(StartOnOwnDisplay(0));
  SendCommand(host::WindowSizeCommand(kLogicalWidth, kLogicalHeight));
  SendCommand(host::LoadWebUrlCommand(page));

  // The bare browser with the software GPU that lanternview gives its own.
  const std::optional<bench::TRgbImage> shot =
      BareScreenshot(page, 1.0f, {"--use-angle=swiftshader", "--enable-unsafe-swiftshader"});
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->Width, kLogicalWidth);
  // The canvas is drawn in the screenshot: not white at its middle.
  const bench::TRgb8 middle = shot->At(180, 140);
  ASSERT_FALSE(middle.R == 255 && middle.G == 255 && middle.B == 255) << "the bare browser drew no WebGL";

  std::string difference = "no frame of the page";
  const std::optional<TFrame> frame = WaitForFrame(
      [&](const TFrame& f) {
        difference = FirstDifference(f, *shot);
        return difference.empty();
      },
      kReactionTimeout);
  EXPECT_TRUE(frame) << difference;
}

INSTANTIATE_TEST_SUITE_P(Dpi, DisplayScale, ::testing::Values(TScaleCase{144, 1.5f}, TScaleCase{192, 2.0f}),
                         [](const ::testing::TestParamInfo<TScaleCase>& AInfo) { return "Dpi" + std::to_string(AInfo.param.Dpi); });

// How the display says its DPI: the screen's size in millimetres (Xvfb -dpi), or the resource
// Xft.dpi as a desktop sets it, which the window's toolkit reads as well; a session of the
// toolkit's own desktop also tells it the scale in its variables.
struct TShownScaleCase {
  int Dpi;
  float Scale;
  bool AsResource;
  const char* ToolkitScale;  // QT_SCREEN_SCALE_FACTORS, or null
};

void PrintTo(const TShownScaleCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Dpi << (ACase.AsResource ? " DPI in Xft.dpi" : " DPI of the screen") << ", scale " << ACase.Scale;
  if (ACase.ToolkitScale) *AOut << ", toolkit told " << ACase.ToolkitScale;
}

class ShownWindowScale : public TShownWindow, public ::testing::WithParamInterface<TShownScaleCase> {
 protected:
  void SetUp() override {
    TShownWindow::SetUp();
    const TShownScaleCase c = GetParam();
    // The server takes no cookie: only local clients reach it, for the test's few seconds.
    FDisplay = std::make_unique<bench::TXServer>(1280, 1024, c.AsResource ? 0 : c.Dpi);
    FDisplayName = FDisplay->Display();
    FAuthFile = "/dev/null";
    if (c.AsResource) {
      ASSERT_TRUE(SetResources(FDisplayName, FAuthFile, "Xft.dpi:\t" + std::to_string(c.Dpi) + "\n"));
    }
  }
  void StopDisplay() override { FDisplay.reset(); }

  std::unique_ptr<bench::TXServer> FDisplay;
};

// The window shows the view's device pixels one for one; a press on a device point reaches the
// page at that point divided by the scale (floored), on the element drawn there; a wheel notch
// scrolls.
TEST_P(ShownWindowScale, ClicksLandOnTheElementUnderTheDevicePoint) {
  const TShownScaleCase c = GetParam();
  std::vector<std::pair<std::string, std::string>> environment;
  if (c.ToolkitScale) environment.emplace_back("QT_SCREEN_SCALE_FACTORS", c.ToolkitScale);
  ASSERT_NO_FATAL_FAILURE(StartShown(environment));
  ASSERT_TRUE(
      LoadPage("<div style='height:3000px'></div>"
               "<div id=b style='position:absolute;left:200px;top:100px;width:60px;height:40px;"
               "background:rgb(0,0,200)'></div>"
               // Where a device point taken for a logical one would land.
               "<div id=unscaled style='position:absolute;left:260px;top:140px;width:300px;height:200px;"
               "background:rgb(0,150,0)'></div>"
               "<script>document.addEventListener('mousedown', e => "
               "console.log('hit ' + (e.target.id || 'none') + ' ' + e.clientX + ',' + e.clientY));</script>"));

  // The block's device rectangle in the window, below the URL box.
  const int left = LogicalToDevice(200, c.Scale), top = LogicalToDevice(100, c.Scale);
  const int right = LogicalToDevice(260, c.Scale), bottom = LogicalToDevice(140, c.Scale);
  const int panel = kTopPanelHeight;
  using TRgb = std::array<uint8_t, 3>;
  constexpr TRgb kBlue{0, 0, 200}, kWhite{255, 255, 255};
  const std::optional<TXPicture> shot = WaitForPicture([&](const TXPicture& p) {
    return p.Width > right && p.Height > panel + bottom && p.Pixel(left + 2, panel + top + 2) == kBlue;
  });
  ASSERT_TRUE(shot) << "the block never showed in the window at its device place";
  const struct {
    int X, Y;
    TRgb Colour;
    const char* Where;
  } looks[] = {
      {left, top, kBlue, "the block's top-left pixel"},
      {right - 1, bottom - 1, kBlue, "the block's bottom-right pixel"},
      {left - 1, top + 5, kWhite, "left of the block"},
      {left + 5, top - 1, kWhite, "above the block"},
  };
  for (const auto& look : looks)
    EXPECT_EQ(shot->Pixel(look.X, panel + look.Y), look.Colour) << look.Where << " at device " << look.X << "," << look.Y;

  // A device point whose division by the scale is not whole, inside the block.
  const int deviceX = LogicalToDevice(230, c.Scale) + 1, deviceY = LogicalToDevice(120, c.Scale) + 1;
  ASSERT_TRUE(MoveTo(deviceX, deviceY));
  ASSERT_TRUE(Xdotool({"click", "1"}));
  const std::string expected = "hit b " + std::to_string(DeviceToLogical(deviceX, c.Scale)) + "," +
                               std::to_string(DeviceToLogical(deviceY, c.Scale));
  const bool hit = WaitForConsole(expected, kReactionTimeout).has_value();
  std::string seen;
  for (const host::TConsoleMessage& message : Host().Stats().Console)
    if (message.Text.starts_with("hit ")) seen += "[" + message.Text + "] ";
  EXPECT_TRUE(hit) << "expected [" << expected << "], the page saw " << seen;

  ASSERT_TRUE(Xdotool({"click", "5"}));  // one notch down
  EXPECT_TRUE(PageShows("scrollY > 0", "true")) << "the wheel did not scroll the page";
}

INSTANTIATE_TEST_SUITE_P(Dpi, ShownWindowScale,
                         ::testing::Values(TShownScaleCase{144, 1.5f, false, nullptr},
                                           TShownScaleCase{192, 2.0f, false, nullptr},
                                           TShownScaleCase{144, 1.5f, true, nullptr},
                                           TShownScaleCase{192, 2.0f, true, nullptr},
                                           TShownScaleCase{192, 2.0f, true, "2"}),
                         [](const ::testing::TestParamInfo<TShownScaleCase>& AInfo) {
                           return std::string(AInfo.param.AsResource ? "XftDpi" : "ScreenDpi") +
                                  std::to_string(AInfo.param.Dpi) + (AInfo.param.ToolkitScale ? "ToolkitTold" : "");
                         });

}  // namespace
}  // namespace lv::e2e
