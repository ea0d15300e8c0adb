// Frames per second end to end, at 1280 × 720 on a page that animates every frame: lanternview
// against the reference host, then, in the same run, a bare DevTools screencast of Chromium alone.
// Also lanternview's own CPU time, and how many frames a static page sends once it has settled.
// Then larger views (up to 3840 × 2160) and several instances side by side: each host counts and
// checks its frames without keeping them, and the hosts' own CPU is reported with the rest.
//
//   e2e_frame_bench [seconds to measure, default 10] [--only-views]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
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

std::string AnimatedUrl() { return "file://" + std::string(LV_SOURCE_DIR) + "/pages/bench_animated.html"; }

// Arrival times of events, and the page's own animation-frame reports.
class TTimeline {
 public:
  void Mark() {
    std::lock_guard lock(FMutex);
    FTimes.push_back(TClock::now());
  }
  // "raf <frames> <milliseconds>"
  void RafReport(const std::string& AText) {
    std::istringstream in(AText);
    std::string tag;
    double frames = 0, ms = 0;
    if (!(in >> tag >> frames >> ms) || tag != "raf" || ms <= 0) return;
    std::lock_guard lock(FMutex);
    FRaf.push_back({TClock::now(), frames, ms});
  }
  size_t CountBetween(TClock::time_point AFrom, TClock::time_point ATo) const {
    std::lock_guard lock(FMutex);
    return static_cast<size_t>(
        std::count_if(FTimes.begin(), FTimes.end(), [&](auto t) { return t >= AFrom && t < ATo; }));
  }
  // Per whole second of [AFrom, ATo): the counts.
  std::vector<size_t> PerSecond(TClock::time_point AFrom, TClock::time_point ATo) const {
    std::vector<size_t> result;
    for (auto t = AFrom; t + 1s <= ATo; t += 1s) result.push_back(CountBetween(t, t + 1s));
    return result;
  }
  // The page's animation frames per second over the reports that arrived in [AFrom, ATo].
  double RafRate(TClock::time_point AFrom, TClock::time_point ATo) const {
    std::lock_guard lock(FMutex);
    double frames = 0, ms = 0;
    for (const auto& r : FRaf)
      if (r.At >= AFrom && r.At <= ATo) {
        frames += r.Frames;
        ms += r.Ms;
      }
    return ms > 0 ? frames * 1000.0 / ms : 0;
  }
  bool HasRaf() const {
    std::lock_guard lock(FMutex);
    return !FRaf.empty();
  }

 private:
  struct TRaf {
    TClock::time_point At;
    double Frames, Ms;
  };
  mutable std::mutex FMutex;
  std::vector<TClock::time_point> FTimes;
  std::vector<TRaf> FRaf;
};

struct TRate {
  double Mean = 0;
  size_t Min = 0, Max = 0;
};

TRate Rate(const std::vector<size_t>& APerSecond) {
  TRate r;
  if (APerSecond.empty()) return r;
  size_t sum = 0;
  for (size_t n : APerSecond) sum += n;
  r.Mean = static_cast<double>(sum) / static_cast<double>(APerSecond.size());
  r.Min = *std::min_element(APerSecond.begin(), APerSecond.end());
  r.Max = *std::max_element(APerSecond.begin(), APerSecond.end());
  return r;
}

void Require(bool AOk, const char* AWhat) {
  if (!AOk) throw std::runtime_error(AWhat);
}

struct TLanternviewResult {
  TRate Fps;
  double Raf = 0;
  double CpuPercent = 0;
  double EngineCpuPercent = 0;
  size_t StaticFrames = 0;
};

TLanternviewResult MeasureLanternview(std::chrono::seconds AMeasure) {
  TTimeline frames;
  lv::host::THostHandlers handlers;
  handlers.OnFrame = [&](const auto& frame) {
    if (!frame->empty()) frames.Mark();
  };
  handlers.OnConsole = [&](const lv::host::TConsoleMessage& message) { frames.RafReport(message.Text); };
  lv::host::TLanternviewOptions options;
  options.Executable = std::string(LV_BINARY_DIR) + "/lanternview";
  options.OutputPath = "/tmp/lv-e2e-frame-bench.out";
  lv::host::THostSession session(std::move(options), std::move(handlers));

  Require(session.WaitReady(60s), "lanternview sent no picture");
  session.Send(lv::host::WindowSizeCommand(kWidth, kHeight));
  session.Send(lv::host::LoadWebUrlCommand(AnimatedUrl()));
  Require(session.WaitForFrame([](const auto& f) { return f.Width() == kWidth && f.Height() == kHeight; }, 30s),
          "no 1280x720 frame");
  Require(session.WaitFor([&](const auto&) { return frames.HasRaf(); }, 30s), "the animated page never reported");
  std::this_thread::sleep_for(2s);  // warm-up

  TLanternviewResult result;
  const double cpu0 = lv::bench::ProcessCpuSeconds(session.Pid());
  const double engine0 = lv::bench::DescendantsCpuSeconds(session.Pid());
  const auto t0 = TClock::now();
  std::this_thread::sleep_for(AMeasure);
  const auto t1 = TClock::now();
  const double cpu1 = lv::bench::ProcessCpuSeconds(session.Pid());
  const double engine1 = lv::bench::DescendantsCpuSeconds(session.Pid());
  const double wall = std::chrono::duration<double>(t1 - t0).count();
  result.Fps = Rate(frames.PerSecond(t0, t1));
  result.Raf = frames.RafRate(t0, t1);
  result.CpuPercent = 100.0 * (cpu1 - cpu0) / wall;
  result.EngineCpuPercent = 100.0 * (engine1 - engine0) / wall;

  // A static page: once its picture is there and a second has passed, nothing should follow.
  const lv::host::TRgb still{10, 20, 30};
  session.Send(lv::host::LoadWebUrlCommand("data:text/html,<html style='background:rgb(10,20,30)'></html>"));
  Require(session.WaitForFrame([&](const auto& f) { return f.Pixel(kWidth / 2, kHeight / 2) == still; }, 30s),
          "the static page never showed");
  std::this_thread::sleep_for(1s);
  const auto s0 = TClock::now();
  std::this_thread::sleep_for(2s);
  result.StaticFrames = frames.CountBetween(s0, TClock::now());

  if (session.End(10s, 30s).ExitCode != 0)
    std::fprintf(stderr, "warning: lanternview did not end with 0 after Destroy\n");
  return result;
}

struct TScreencastResult {
  TRate Fps;
  double Raf = 0;
  double BrowserCpuPercent = 0;
};

TScreencastResult MeasureScreencast(std::chrono::seconds AMeasure) {
  TTimeline frames;
  lv::bench::TBareBrowser* self = nullptr;
  lv::bench::TBrowserOptions options;
  options.Url = AnimatedUrl();
  options.Width = kWidth;
  options.Height = kHeight;
  lv::bench::TBareBrowser browser(
      options, [&](const std::string& method, const nlohmann::json& params, const std::string& session) {
        if (method == "Page.screencastFrame") {
          frames.Mark();
          // The next frame comes only once this one is acknowledged.
          if (self) self->Post("Page.screencastFrameAck", {{"sessionId", params["sessionId"]}}, session);
        } else if (method == "Runtime.consoleAPICalled" && !params["args"].empty()) {
          frames.RafReport(params["args"][0].value("value", ""));
        }
      });
  self = &browser;
  browser.PageCall("Page.enable");
  browser.PageCall("Runtime.enable");
  browser.PageCall("Page.startScreencast",
                   {{"format", "png"}, {"everyNthFrame", 1}, {"maxWidth", kWidth}, {"maxHeight", kHeight}});
  const auto start = TClock::now();
  while (!frames.HasRaf() && TClock::now() - start < 30s) std::this_thread::sleep_for(100ms);
  Require(frames.HasRaf(), "the headless page never reported");
  std::this_thread::sleep_for(2s);  // warm-up

  TScreencastResult result;
  const double cpu0 = lv::bench::ProcessCpuSeconds(browser.Pid()) + lv::bench::DescendantsCpuSeconds(browser.Pid());
  const auto t0 = TClock::now();
  std::this_thread::sleep_for(AMeasure);
  const auto t1 = TClock::now();
  const double cpu1 = lv::bench::ProcessCpuSeconds(browser.Pid()) + lv::bench::DescendantsCpuSeconds(browser.Pid());
  result.Fps = Rate(frames.PerSecond(t0, t1));
  result.Raf = frames.RafRate(t0, t1);
  result.BrowserCpuPercent = 100.0 * (cpu1 - cpu0) / std::chrono::duration<double>(t1 - t0).count();
  browser.PageCall("Page.stopScreencast");
  self = nullptr;
  return result;
}

// One view of a side-by-side run: its host counts frames of the expected size and the page's
// reports, and keeps no frame.
struct TViewRun {
  TTimeline Frames;
  std::atomic<size_t> WrongSize = 0;  // after the first frame of the size asked for
  std::atomic<bool> Sized = false;
  std::unique_ptr<lv::host::THostSession> Session;
};

struct TViewsResult {
  std::vector<TRate> Fps;
  std::vector<double> Raf, CpuPercent, EngineCpuPercent;
  // This process: every host of the run, so that a host that cannot keep up shows.
  double HostCpuPercent = 0;
  size_t WrongSize = 0;
};

TViewsResult MeasureViews(int AWidth, int AHeight, int ACount, std::chrono::seconds AMeasure) {
  std::vector<std::unique_ptr<TViewRun>> runs;
  for (int i = 0; i < ACount; ++i) {
    auto run = std::make_unique<TViewRun>();
    TViewRun* self = run.get();
    lv::host::THostHandlers handlers;
    handlers.OnFrame = [self, AWidth, AHeight](const auto& frame) {
      if (frame->empty()) return;
      // The BMP header alone says the size; decoding every pixel would make the host the limit.
      int32_t size[2] = {0, 0};
      if (frame->size() >= 26) std::memcpy(size, frame->data() + 18, sizeof size);
      if (size[0] != AWidth || size[1] != AHeight) {
        if (self->Sized) ++self->WrongSize;  // the frames before the resize are not wrong
        return;
      }
      self->Sized = true;
      self->Frames.Mark();
    };
    handlers.OnConsole = [self](const lv::host::TConsoleMessage& message) { self->Frames.RafReport(message.Text); };
    lv::host::TLanternviewOptions options;
    options.Executable = std::string(LV_BINARY_DIR) + "/lanternview";
    options.OutputPath = "/tmp/lv-e2e-frame-bench-" + std::to_string(i + 1) + ".out";
    run->Session = std::make_unique<lv::host::THostSession>(std::move(options), std::move(handlers));
    runs.push_back(std::move(run));
  }
  for (auto& run : runs) {
    Require(run->Session->WaitReady(120s), "a lanternview sent no picture");
    run->Session->Send(lv::host::WindowSizeCommand(AWidth, AHeight));
    run->Session->Send(lv::host::LoadWebUrlCommand(AnimatedUrl()));
  }
  for (auto& run : runs)
    Require(run->Session->WaitFor([&](const auto&) { return run->Frames.HasRaf(); }, 60s),
            "an animated page never reported");
  std::this_thread::sleep_for(2s);  // warm-up

  TViewsResult result;
  std::vector<double> cpu0, engine0;
  for (auto& run : runs) {
    cpu0.push_back(lv::bench::ProcessCpuSeconds(run->Session->Pid()));
    engine0.push_back(lv::bench::DescendantsCpuSeconds(run->Session->Pid()));
  }
  const double host0 = lv::bench::ProcessCpuSeconds(::getpid());
  const auto t0 = TClock::now();
  std::this_thread::sleep_for(AMeasure);
  const auto t1 = TClock::now();
  const double wall = std::chrono::duration<double>(t1 - t0).count();
  result.HostCpuPercent = 100.0 * (lv::bench::ProcessCpuSeconds(::getpid()) - host0) / wall;
  for (size_t i = 0; i < runs.size(); ++i) {
    TViewRun& run = *runs[i];
    result.CpuPercent.push_back(100.0 * (lv::bench::ProcessCpuSeconds(run.Session->Pid()) - cpu0[i]) / wall);
    result.EngineCpuPercent.push_back(100.0 * (lv::bench::DescendantsCpuSeconds(run.Session->Pid()) - engine0[i]) /
                                      wall);
    result.Fps.push_back(Rate(run.Frames.PerSecond(t0, t1)));
    result.Raf.push_back(run.Frames.RafRate(t0, t1));
    result.WrongSize += run.WrongSize;
  }
  for (auto& run : runs) run->Session->End(10s, 30s);
  return result;
}

void ReportViews(int AWidth, int AHeight, int ACount, std::chrono::seconds AMeasure) {
  const TViewsResult r = MeasureViews(AWidth, AHeight, ACount, AMeasure);
  double fps = 0, raf = 0;
  for (size_t i = 0; i < r.Fps.size(); ++i) {
    std::printf("  %dx%d view %zu/%d: frames/s %5.1f (per second %zu..%zu), page rAF/s %5.1f, CPU lanternview %4.1f %%, "
                "its Chromium and Xvfb %5.1f %%\n",
                AWidth, AHeight, i + 1, ACount, r.Fps[i].Mean, r.Fps[i].Min, r.Fps[i].Max, r.Raf[i], r.CpuPercent[i],
                r.EngineCpuPercent[i]);
    fps += r.Fps[i].Mean;
    raf += r.Raf[i];
  }
  std::printf("  %dx%d x %d: frames/s %.1f of the pages' summed rAF/s %.1f = %.2f, CPU of the host%s %.1f %%%s\n", AWidth,
              AHeight, ACount, fps, raf, raf > 0 ? fps / raf : 0, ACount > 1 ? "s together" : "", r.HostCpuPercent,
              r.WrongSize ? " (frames of a wrong size came!)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds measure(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10);
  const bool onlyViews = argc > 2 && std::string(argv[2]) == "--only-views";
  if (onlyViews) {
    try {
      std::printf("views and instances, %lld s each, on %s (the machine's load average: see /proc/loadavg)\n",
                  static_cast<long long>(measure.count()), AnimatedUrl().c_str());
      ReportViews(1280, 720, 1, measure);
      ReportViews(1920, 1080, 1, measure);
      ReportViews(3840, 2160, 1, measure);
      ReportViews(1280, 720, 2, measure);
      ReportViews(1280, 720, 4, measure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "e2e_frame_bench: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  try {
    std::printf("measuring %lld s each at %dx%d on %s\n", static_cast<long long>(measure.count()), kWidth, kHeight,
                AnimatedUrl().c_str());
    const TLanternviewResult lv = MeasureLanternview(measure);
    const TScreencastResult sc = MeasureScreencast(measure);

    std::printf("\nlanternview   frames/s at the host: %6.1f (per second %zu..%zu)\n", lv.Fps.Mean, lv.Fps.Min,
                lv.Fps.Max);
    std::printf("              page rAF/s:           %6.1f\n", lv.Raf);
    std::printf("              CPU, lanternview only: %5.1f %% of one core (target < 15 %%)\n", lv.CpuPercent);
    std::printf("              CPU, its Chromium and Xvfb: %5.1f %% of one core\n", lv.EngineCpuPercent);
    std::printf("screencast    frames/s (PNG, acked): %5.1f (per second %zu..%zu)\n", sc.Fps.Mean, sc.Fps.Min,
                sc.Fps.Max);
    std::printf("              page rAF/s (headless): %5.1f\n", sc.Raf);
    std::printf("              CPU, headless Chromium: %5.1f %% of one core\n", sc.BrowserCpuPercent);
    std::printf("ratio lanternview fps / page rAF:    %5.2f (target >= 0.9)\n", lv.Raf > 0 ? lv.Fps.Mean / lv.Raf : 0);
    std::printf("ratio lanternview fps / screencast:  %5.2f (target >= 1.5)\n",
                sc.Fps.Mean > 0 ? lv.Fps.Mean / sc.Fps.Mean : 0);
    std::printf("static page: frames in 2 s after it settled: %zu (target 0)\n", lv.StaticFrames);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_frame_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
