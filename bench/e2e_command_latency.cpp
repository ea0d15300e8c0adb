// Command latency end to end: from the host's write of a "JavaScript" command that changes the
// page's colour to the first frame that shows it, alternating two colours, at 1280 × 720.
// Compared in the same run with a bare DevTools client on Chromium alone: Runtime.evaluate, then
// screenshots one after another until one shows the colour; headful on an X server of its own
// (as lanternview runs it) and headless, each with a screenshot of the whole view and of the
// one pixel looked at (the cheapest screenshot, the bare client's best case).
//
//   e2e_command_latency [repetitions, default 30]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_browser.h"
#include "host/commands.h"
#include "host/frame.h"
#include "host/host_session.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The centre of the view, (640, 360). The whole page has one colour, so a single pixel tells
// whether the change has been drawn.
constexpr int kProbeX = kWidth / 2;
constexpr int kProbeY = kHeight / 2;

struct TColour {
  uint8_t R, G, B;
  std::string Css() const {
    return "rgb(" + std::to_string(R) + ", " + std::to_string(G) + ", " + std::to_string(B) + ")";
  }
};
constexpr TColour kColours[2] = {{230, 60, 20}, {20, 90, 230}};
// The grey differs from both test colours, so the first change is as visible as the later ones and
// can't be matched by the start page.
const std::string kStartPage = "data:text/html,<html style='background:rgb(128,128,128)'></html>";

std::string SetColourScript(const TColour& AColour) {
  return "document.documentElement.style.background = '" + AColour.Css() + "'";
}

// Also serves as a loop body below: the condition is evaluated again on each pass, which makes it
// the loop's deadline.
void Require(bool AOk, const char* AWhat) {
  if (!AOk) throw std::runtime_error(AWhat);
}

struct TStats {
  double Median = 0, P90 = 0, Min = 0, Max = 0;
};

// Takes a copy because it sorts. An empty list gives all zeros.
TStats Summarise(std::vector<double> AMs) {
  TStats s;
  if (AMs.empty()) return s;
  std::sort(AMs.begin(), AMs.end());
  // Picks the nearest measured value, without interpolation. For 30 values, 0.9 × 29 + 0.5 = 26.6
  // gives index 26, the 27th smallest; the median is index 15.
  const auto at = [&](double q) { return AMs[static_cast<size_t>(q * static_cast<double>(AMs.size() - 1) + 0.5)]; };
  s.Median = at(0.5);
  s.P90 = at(0.9);
  s.Min = AMs.front();
  s.Max = AMs.back();
  return s;
}

double Ms(TClock::duration ADuration) { return std::chrono::duration<double, std::milli>(ADuration).count(); }

std::vector<double> MeasureLanternview(int ARepetitions) {
  std::mutex mutex;
  std::condition_variable seen;
  // Shared with the frame handler under the mutex. An empty awaited means no colour is being
  // looked for; a set arrival means it has been found, and later frames leave that time alone.
  std::optional<lv::host::TRgb> awaited;
  std::optional<TClock::time_point> arrival;
  lv::host::THostHandlers handlers;
  handlers.OnFrame = [&](const std::shared_ptr<const std::vector<uint8_t>>& bmp) {
    if (bmp->empty()) return;
    // Taken before the lock and the decoding, so neither counts towards the latency.
    const TClock::time_point now = TClock::now();
    std::lock_guard lock(mutex);
    // Frames nobody waits for are dropped before the costly decoding.
    if (!awaited || arrival) return;
    try {
      const lv::host::TFrame frame = lv::host::TFrame::Decode(bmp);
      // The size is compared first: a frame from before the resize may be too small to hold the
      // probed pixel.
      if (frame.Width() == kWidth && frame.Height() == kHeight && frame.Pixel(kProbeX, kProbeY) == *awaited) {
        arrival = now;
        seen.notify_all();
      }
    } catch (const lv::host::TFrameError&) {
    }
  };
  lv::host::TLanternviewOptions options;
  options.Executable = std::string(LV_BINARY_DIR) + "/lanternview";
  options.OutputPath = "/tmp/lv-e2e-command-latency.out";
  // Declared after the mutex and the variables its handler refers to, so it is destroyed before
  // them.
  lv::host::THostSession session(std::move(options), std::move(handlers));

  // Empty when the time runs out; otherwise the moment the matching frame came in, not the moment
  // this thread woke.
  const auto waitColour = [&](std::chrono::milliseconds timeout) -> std::optional<TClock::time_point> {
    std::unique_lock lock(mutex);
    seen.wait_for(lock, timeout, [&] { return arrival.has_value(); });
    return arrival;
  };
  const auto expect = [&](const TColour& c) {
    std::lock_guard lock(mutex);
    awaited = lv::host::TRgb{c.R, c.G, c.B};
    arrival.reset();
  };

  Require(session.WaitReady(60s), "lanternview sent no picture");
  session.Send(lv::host::WindowSizeCommand(kWidth, kHeight));
  session.Send(lv::host::LoadWebUrlCommand(kStartPage));
  expect({128, 128, 128});
  Require(waitColour(30s).has_value(), "the start page never showed");
  std::this_thread::sleep_for(1s);

  std::vector<double> result;
  for (int i = 0; i < ARepetitions; ++i) {
    const TColour& colour = kColours[i % 2];
    // Before the send, or a quick frame could arrive while the handler isn't looking for it yet.
    // Late frames of the previous colour don't match, as neighbouring rounds use different ones.
    expect(colour);
    const auto sent = TClock::now();
    session.Send(lv::host::JavaScriptCommand(SetColourScript(colour)));
    const auto shown = waitColour(10s);
    Require(shown.has_value(), "a colour never showed in lanternview's frames");
    result.push_back(Ms(*shown - sent));
    std::this_thread::sleep_for(100ms);  // let the paint settle before the next change
  }
  session.End(10s, 30s);
  return result;
}

std::vector<double> MeasureBare(bool AHeadless, bool AWholeView, int ARepetitions) {
  // Declared before the browser so that it outlives it; a headful browser needs its display until
  // it has ended. Stays empty in headless runs.
  std::optional<lv::bench::TXServer> x;
  lv::bench::TBrowserOptions options;
  options.Headless = AHeadless;
  options.Width = kWidth;
  options.Height = kHeight;
  options.Url = kStartPage;
  if (!AHeadless) {
    // 64 pixels larger each way, so the window at 0,0 has room to spare on the screen.
    x.emplace(kWidth + 64, kHeight + 64);
    options.Display = x->Display();
  }
  lv::bench::TBareBrowser browser(options, nullptr);
  // Takes a new screenshot on each call, so the loops below run as fast as the browser delivers
  // them.
  const auto shows = [&](const TColour& c) {
    return browser.ScreenshotPixel(kProbeX, kProbeY, AWholeView) == lv::bench::TRgb8{c.R, c.G, c.B};
  };
  const auto start = TClock::now();
  while (!shows({128, 128, 128})) Require(TClock::now() - start < 30s, "the bare browser never showed the page");
  std::this_thread::sleep_for(1s);

  std::vector<double> result;
  for (int i = 0; i < ARepetitions; ++i) {
    const TColour& colour = kColours[i % 2];
    // The clock starts before the evaluate call, which waits for its answer, so that round trip is
    // part of the result.
    const auto sent = TClock::now();
    browser.PageCall("Runtime.evaluate", {{"expression", SetColourScript(colour)}});
    while (!shows(colour)) Require(TClock::now() - sent < 10s, "a colour never showed in the screenshots");
    // Includes taking, sending and decoding the screenshot that showed the colour, and any earlier
    // ones that didn't. A change that lands just after a capture is seen one screenshot later.
    result.push_back(Ms(TClock::now() - sent));
    std::this_thread::sleep_for(100ms);
  }
  return result;
}

void Print(const char* AName, const TStats& AStats, const TStats& ALanternview) {
  std::printf("%-36s median %6.1f ms  p90 %6.1f ms  (min %5.1f, max %6.1f)", AName, AStats.Median, AStats.P90,
              AStats.Min, AStats.Max);
  // Compares addresses, not values: lanternview's own row passes the same object twice and gets no
  // ratio. In the other rows 12 ms against 16 ms prints 0.75, so below 1 means lanternview was
  // quicker.
  if (&AStats != &ALanternview)
    std::printf("  lanternview/this: median %.2f, p90 %.2f", ALanternview.Median / AStats.Median,
                ALanternview.P90 / AStats.P90);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number becomes 0, and the measuring loops then do nothing.
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 30;
  try {
    std::printf("%d colour changes each at %dx%d\n", repetitions, kWidth, kHeight);
    // The runs follow one another, and each stops its browser on return, so no two clients compete
    // for the processor.
    const TStats lanternview = Summarise(MeasureLanternview(repetitions));
    const TStats headfulWhole = Summarise(MeasureBare(false, true, repetitions));
    const TStats headfulPixel = Summarise(MeasureBare(false, false, repetitions));
    const TStats headlessWhole = Summarise(MeasureBare(true, true, repetitions));
    const TStats headlessPixel = Summarise(MeasureBare(true, false, repetitions));
    std::printf("\n");
    Print("lanternview (write -> frame)", lanternview, lanternview);
    Print("bare headful, whole-view screenshot", headfulWhole, lanternview);
    Print("bare headful, one-pixel screenshot", headfulPixel, lanternview);
    Print("bare headless, whole-view screenshot", headlessWhole, lanternview);
    Print("bare headless, one-pixel screenshot", headlessPixel, lanternview);
    std::printf("target: lanternview within 1.2 x of the bare headful client\n");
  } catch (const std::exception& e) {
    // A failure in one run ends the whole comparison with status 1; the table is printed only when
    // all five have finished.
    std::fprintf(stderr, "e2e_command_latency: %s\n", e.what());
    return 1;
  }
  return 0;
}
