// Start to the first frame of the white view, with its stages: through the real engine alone
// (private Xvfb ready, browser spawned, its first protocol answer, page attached, ready, first
// paint), then the whole program against the reference host (process start to the first frame the
// host receives). The first run of each starts on a fresh profile, the others on the one it left.
//
//   e2e_startup_bench [runs, default 5]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/host_server.h"
#include "host/lanternview_process.h"
#include "platform/cef/real/engine.h"
#include "platform/process/posix_basics.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

class TFirstPaintClient final : public lv::IEngineClient {
 public:
  void EnginePaint(lv::TCefPaintElementType, std::span<const lv::TCefRect>, const void*, int, int) override {
    FPainted = true;
  }
  lv::TCefRect EngineGetViewRect() override { return {0, 0, 734, 490}; }
  bool EngineGetScreenInfo(lv::TCefScreenInfo&) override { return false; }
  void EnginePopupShow(bool) override {}
  void EnginePopupSize(const lv::TCefRect&) override {}
  bool EngineConsoleMessage(int, const std::string&, const std::string&, int) override { return false; }
  void EngineBeforeClose() override {}
  bool Painted() const { return FPainted; }

 private:
  std::atomic<bool> FPainted = false;
};


double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

struct TStageRow {
  std::vector<double> Xvfb, Spawned, Answered, Attached, Ready, Paint;
};

bool EngineRun(const std::string& AProfile, TStageRow& ARow) {
  lv::TRealEngine engine;
  lv::TEngineSettings settings;
  settings.FrameworkDirPath = LV_BINARY_DIR;
  settings.Cache = AProfile;
  settings.PersistSessionCookies = true;
  settings.DisablePDFExtension = true;
  if (const auto started = engine.Start(settings); !started) {
    std::fprintf(stderr, "engine: %s\n", lv::ToString(started.Error()).c_str());
    return false;
  }
  TFirstPaintClient client;
  const bool painted =
      // Looked at every millisecond: the stages are read from the engine's own marks anyway.
      lv::test::WaitUntil([&] { return engine.ContextInitialized(); }, 60s, 1ms) &&
      engine.CreateBrowser(&client, lv::TBrowserSettings{}) &&
      lv::test::WaitUntil([&] { return client.Painted(); }, 60s, 1ms);
  const lv::TRealEngine::TStartStages s = engine.StartStages();
  engine.Shutdown();
  if (!painted) {
    std::fprintf(stderr, "engine: no first paint within 60 s\n");
    return false;
  }
  const auto at = [&](int64_t AMark) { return static_cast<double>(AMark - s.Begin); };
  ARow.Xvfb.push_back(at(s.XvfbReady));
  ARow.Spawned.push_back(at(s.BrowserSpawned));
  ARow.Answered.push_back(at(s.BrowserAnswered));
  ARow.Attached.push_back(at(s.PageAttached));
  ARow.Ready.push_back(at(s.Ready));
  ARow.Paint.push_back(at(s.FirstPaint));
  std::printf("  engine run: xvfb %4.0f  spawned %4.0f  answered %4.0f  attached %4.0f  ready %4.0f  first paint %4.0f ms\n",
              at(s.XvfbReady), at(s.BrowserSpawned), at(s.BrowserAnswered), at(s.PageAttached), at(s.Ready),
              at(s.FirstPaint));
  return true;
}

// Process start to the first non-empty frame at the host; negative when none came.
double ProgramRun() {
  lv::host::THostServer host;
  lv::host::TLanternviewOptions options;
  options.Executable = std::string(LV_BINARY_DIR) + "/lanternview";
  options.DrawPort = host.Port();
  const int64_t begin = lv::SteadyNowMs();
  lv::host::TLanternview program(options);
  const bool framed = host.WaitFor(
      [](const lv::host::THostStats& s) { return s.LastFrame && !s.LastFrame->empty(); }, 60s);
  const int64_t end = lv::SteadyNowMs();
  program.Kill();
  host.Stop();
  return framed ? static_cast<double>(end - begin) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char profile[] = "/tmp/lv-startup-bench-XXXXXX";
  if (!::mkdtemp(profile)) return 1;

  std::printf("engine alone, %d runs (milliseconds from Start):\n", runs);
  TStageRow row;
  for (int i = 0; i < runs; ++i)
    if (!EngineRun(profile, row)) return 1;
  std::printf("median: xvfb %.0f  spawned %.0f  answered %.0f  attached %.0f  ready %.0f  first paint %.0f ms\n",
              Median(row.Xvfb), Median(row.Spawned), Median(row.Answered), Median(row.Attached), Median(row.Ready),
              Median(row.Paint));

  std::printf("whole program, %d runs (process start to the host's first frame):\n", runs);
  std::vector<double> totals;
  for (int i = 0; i < runs; ++i) {
    const double ms = ProgramRun();
    if (ms < 0) {
      std::fprintf(stderr, "lanternview: no first frame within 60 s\n");
      return 1;
    }
    std::printf("  run: %.0f ms\n", ms);
    totals.push_back(ms);
  }
  std::printf("median: %.0f ms (target <= 1500 ms)\n", Median(totals));
  std::error_code ignored;
  std::filesystem::remove_all(profile, ignored);
  return 0;
}
