// Soak run: lanternview on an animated page that logs a console message every second, resized
// every 10 s, for N minutes (default 10). Each minute it prints lanternview's resident memory,
// open descriptors and threads, the engine's resident memory, and the frames and console messages
// of that minute. Not part of ctest.
//   lv_soak [minutes]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/proc_info.h"
#include "host/commands.h"
#include "host/host_session.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using lv::e2e::Descendants;
using lv::e2e::OpenDescriptors;

long StatusNumber(pid_t APid, const std::string& AName) { return lv::e2e::StatusNumber(APid, AName).value_or(0); }

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  lv::host::TLanternviewOptions options;
  options.Executable = std::string(LV_BINARY_DIR) + "/lanternview";
  const std::string outputPath =
      (std::filesystem::temp_directory_path() / ("lv_soak_" + std::to_string(::getpid()) + ".out")).string();
  options.OutputPath = outputPath;
  lv::host::THostSession session(std::move(options));
  lv::host::THostServer& host = session.Server();
  lv::host::TLanternview& lanternview = session.Lanternview();
  const pid_t pid = session.Pid();

  if (!session.WaitFor([](const lv::host::THostStats& s) { return s.CommandLinkOpen && s.Frames > 0; }, 120s)) {
    std::fprintf(stderr, "lv_soak: lanternview did not connect and draw within 120 s\n%s\n", lanternview.Output().c_str());
    return 1;
  }
  session.Send(lv::host::LoadWebUrlCommand("file://" + std::string(LV_SOURCE_DIR) + "/pages/bench_animated.html"));

  std::printf("minute  rss_kib  fds  threads  engine_rss_kib  frames  console\n");
  const auto start = TClock::now();
  size_t frames = host.Stats(false).Frames, console = host.Stats(false).ConsoleMessages;
  bool large = false;
  // Lanternview's own figures at the end of minute 1, and the largest of each after it.
  long rss1 = 0, fds1 = 0, threads1 = 0, rssMax = 0, fdsMax = 0, threadsMax = 0;
  for (int tick = 1; tick <= minutes * 6; ++tick) {
    // Waits on the clock, not on lanternview: a resize every 10 s is the load, not a result.
    std::this_thread::sleep_until(start + tick * 10s);
    if (!lanternview.Running()) {
      std::fprintf(stderr, "lv_soak: lanternview ended early\n%s\n", lanternview.Output().c_str());
      return 1;
    }
    large = !large;
    session.Send(large ? lv::host::WindowSizeCommand(1000, 700) : lv::host::WindowSizeCommand(734, 490));
    if (tick % 6) continue;
    long engine = 0;
    for (pid_t child : Descendants(pid)) engine += StatusNumber(child, "VmRSS");
    const lv::host::THostStats stats = host.Stats(false);
    const long rss = StatusNumber(pid, "VmRSS"), threads = StatusNumber(pid, "Threads");
    const long fds = static_cast<long>(OpenDescriptors(pid));
    if (tick == 6) {
      rss1 = rss;
      fds1 = fds;
      threads1 = threads;
    } else {
      rssMax = std::max(rssMax, rss);
      fdsMax = std::max(fdsMax, fds);
      threadsMax = std::max(threadsMax, threads);
    }
    std::printf("%6d  %7ld  %3ld  %7ld  %14ld  %6zu  %7zu\n", tick / 6, rss, fds, threads, engine,
                stats.Frames - frames, stats.ConsoleMessages - console);
    std::fflush(stdout);
    frames = stats.Frames;
    console = stats.ConsoleMessages;
  }
  if (minutes > 1)
    std::printf("growth after minute 1 (largest later value - minute 1): rss %+ld KiB, fds %+ld, threads %+ld\n",
                rssMax - rss1, fdsMax - fds1, threadsMax - threads1);
  const lv::host::TSessionEnd end = session.End(10s, 60s);
  std::printf("exit code %s\n",
              end.Killed || !end.ExitCode ? "none within 60 s" : std::to_string(*end.ExitCode).c_str());
  std::filesystem::remove(outputPath);
  return end.ExitCode == 0 && !end.Killed ? 0 : 1;
}
