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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/commands.h"
#include "host/host_server.h"
#include "host/lanternview_process.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

std::string Slurp(const std::string& APath) {
  std::ifstream in(APath);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long StatusNumber(pid_t APid, const std::string& AName) {
  std::istringstream lines(Slurp("/proc/" + std::to_string(APid) + "/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(AName + ":")) return std::stol(line.substr(AName.size() + 1));
  return 0;
}

long Descriptors(pid_t APid) {
  std::error_code error;
  long count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(APid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// Every process below APid (its engine: Xvfb, the browser and the browser's helpers).
std::vector<pid_t> Descendants(pid_t APid) {
  std::vector<std::pair<pid_t, pid_t>> table;  // pid, parent
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = Slurp(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state;
    pid_t parent;
    if (fields >> state >> parent) table.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> found{APid};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : table)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  lv::host::THostServer host;
  lv::host::TLanternviewOptions options;
  options.Executable = std::string(LV_BINARY_DIR) + "/lanternview";
  options.DrawPort = host.Port();
  options.OutputPath = (std::filesystem::temp_directory_path() / ("lv_soak_" + std::to_string(::getpid()) + ".out")).string();
  lv::host::TLanternview lanternview(options);
  const pid_t pid = lanternview.Pid();

  if (!host.WaitFor([](const lv::host::THostStats& s) { return s.CommandLinkOpen && s.Frames > 0; }, 120s)) {
    std::fprintf(stderr, "lv_soak: lanternview did not connect and draw within 120 s\n%s\n", lanternview.Output().c_str());
    return 1;
  }
  host.SendCommand(lv::host::LoadWebUrlCommand("file://" + std::string(LV_SOURCE_DIR) + "/pages/bench_animated.html"));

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
    host.SendCommand(large ? lv::host::WindowSizeCommand(1000, 700) : lv::host::WindowSizeCommand(734, 490));
    if (tick % 6) continue;
    long engine = 0;
    for (pid_t child : Descendants(pid)) engine += StatusNumber(child, "VmRSS");
    const lv::host::THostStats stats = host.Stats(false);
    const long rss = StatusNumber(pid, "VmRSS"), fds = Descriptors(pid), threads = StatusNumber(pid, "Threads");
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
  host.SendCommand(lv::host::DestroyCommand());
  const auto code = lanternview.WaitExit(60s);
  std::printf("exit code %s\n", code ? std::to_string(*code).c_str() : "none within 60 s");
  std::filesystem::remove(options.OutputPath);
  return code == 0 ? 0 : 1;
}
