// The display's scale factor, end to end: lanternview started on an X display of this test's own
// whose DPI says 1.5 or 2 renders at that scale, pixel for pixel as the browser alone does, while
// the host's click points still reach the page unconverted, in its own logical pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bare_browser.h"
#include "e2e/data_url.h"
#include "e2e/host_harness.h"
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

}  // namespace
}  // namespace lv::e2e
