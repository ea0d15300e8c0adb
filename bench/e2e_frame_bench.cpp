// Frames per second end to end, at 1280 × 720 on a page that animates every frame: lanternview
// against the reference host, then, in the same run, a bare DevTools screencast of Chromium alone.
// Also lanternview's own CPU time, and how many frames a static page sends once it has settled.
// Then larger views (up to 3840 × 2160) and several instances side by side: each host counts and
// checks its frames without keeping them, and the hosts' own CPU is reported with the rest; two
// still 1920 × 1080 pages (a blinking caret, a small spinner) follow. Each row says the bytes a
// second that reach its host: on the draw link the BMP messages whole; in shared memory what a
// host must read to stay current, the FRAM messages and the pixels of their changed rectangles.
//
//   e2e_frame_bench [seconds to measure, default 10] [--only-views] [--transport bmp|shm]
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_browser.h"
#include "host/commands.h"
#include "host/frame.h"
#include "host/host_session.h"
#include "host/shared_frames.h"
#include "platform/cef/x11/x11_open.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string AnimatedUrl() { return "file://" + std::string(LV_SOURCE_DIR) + "/pages/bench_animated.html"; }

// Arrival times of events, and the page's own animation-frame reports.
class TTimeline {
 public:
  void Mark(uint64_t ABytes = 0) {
    std::lock_guard lock(FMutex);
    FTimes.push_back(TClock::now());
    FBytes.push_back(ABytes);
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
  uint64_t BytesBetween(TClock::time_point AFrom, TClock::time_point ATo) const {
    std::lock_guard lock(FMutex);
    uint64_t sum = 0;
    for (size_t i = 0; i < FTimes.size(); ++i)
      if (FTimes[i] >= AFrom && FTimes[i] < ATo) sum += FBytes[i];
    return sum;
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
  std::vector<uint64_t> FBytes;  // beside each time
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

enum class TTransport { Bmp, Shm };

const char* NameOf(TTransport ATransport) { return ATransport == TTransport::Shm ? "shm" : "bmp"; }

// What a host reads of one shared-memory frame to stay current: the FRAM message and the pixels
// of its changed rectangles.
uint64_t SharedFrameBytes(const lv::host::TSharedFrame& AFrame) {
  uint64_t bytes = 24 + 16 * AFrame.Changed().size();
  for (const auto& r : AFrame.Changed())
    bytes += 4ull * static_cast<uint64_t>(std::max(0, r.Width)) * static_cast<uint64_t>(std::max(0, r.Height));
  return bytes;
}

std::string Bytes(double ABytesPerSecond) {
  char text[32];
  if (ABytesPerSecond >= 1e6)
    std::snprintf(text, sizeof text, "%.1f MB/s", ABytesPerSecond / 1e6);
  else if (ABytesPerSecond >= 1e4)
    std::snprintf(text, sizeof text, "%.1f kB/s", ABytesPerSecond / 1e3);
  else
    std::snprintf(text, sizeof text, "%.0f B/s", ABytesPerSecond);
  return text;
}

struct TLanternviewResult {
  TRate Fps;
  double Raf = 0;
  double CpuPercent = 0;
  double EngineCpuPercent = 0;
  size_t StaticFrames = 0;
  double BytesPerSecond = 0;
};

TLanternviewResult MeasureLanternview(TTransport ATransport, std::chrono::seconds AMeasure) {
  const bool shm = ATransport == TTransport::Shm;
  TTimeline frames;
  lv::host::THostHandlers handlers;
  // With shared memory the session also copies each frame into a BMP payload for its waits on
  // pictures; those copies are not what reached the host.
  handlers.OnFrame = [&](const auto& frame) {
    if (!shm && !frame->empty()) frames.Mark(frame->size() + 4);
  };
  handlers.OnSharedFrame = [&](lv::host::TSharedFrame frame) {
    if (!frame.Empty()) frames.Mark(SharedFrameBytes(frame));
  };
  handlers.OnConsole = [&](const lv::host::TConsoleMessage& message) { frames.RafReport(message.Text); };
  lv::host::TLanternviewOptions options;
  options.Executable = std::string(LV_BINARY_DIR) + "/lanternview";
  options.OutputPath = "/tmp/lv-e2e-frame-bench.out";
  options.SharedMemoryFrames = shm;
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
  result.BytesPerSecond = static_cast<double>(frames.BytesBetween(t0, t1)) / wall;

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

// A host of one lanternview for the view runs. Unlike THostSession it takes shared-memory frames
// without copying them into BMP payloads, as a host that only shows them would; the waits go on
// the statistics, which count frames of either transport.
class TBenchHost {
 public:
  TBenchHost(lv::host::TLanternviewOptions AOptions, lv::host::THostHandlers AHandlers)
      : FServer(std::move(AHandlers)) {
    AOptions.DrawPort = FServer.Port();
    FLanternview.emplace(std::move(AOptions));
    if (const int frameSocket = FLanternview->TakeFrameSocket(); frameSocket >= 0)
      FServer.ReceiveSharedFrames(frameSocket, false);
  }
  TBenchHost(const TBenchHost&) = delete;
  TBenchHost& operator=(const TBenchHost&) = delete;
  ~TBenchHost() { End(); }

  pid_t Pid() const { return FLanternview->Pid(); }
  bool WaitFor(const std::function<bool(const lv::host::THostStats&)>& APredicate,
               std::chrono::milliseconds ATimeout) const {
    return FServer.WaitFor(APredicate, ATimeout);
  }
  bool WaitReady(std::chrono::milliseconds ATimeout) const {
    return WaitFor([](const auto& s) { return s.CommandLinkOpen && s.Frames > s.EmptyFrames; }, ATimeout);
  }
  void Send(const std::string& AXml) { FServer.SendCommand(AXml); }
  size_t SharedFrames() const {
    size_t n = 0;
    FServer.WaitFor(
        [&](const auto& s) {
          n = s.SharedFrames;
          return true;
        },
        0ms);
    return n;
  }
  void End() {
    if (!FLanternview) return;
    if (FLanternview->Running()) {
      try {
        Send(lv::host::DestroyCommand());
      } catch (const std::exception&) {
      }
      if (!FLanternview->WaitExit(30s)) FLanternview->Kill();
    }
    FLanternview.reset();
    FServer.Stop();
  }

 private:
  lv::host::THostServer FServer;
  std::optional<lv::host::TLanternview> FLanternview;
};

std::vector<pid_t> ChildrenOf(pid_t AParent) {
  std::vector<pid_t> result;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid: the name may hold spaces and brackets, the last ')' ends it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == AParent) result.push_back(std::stoi(name));
  }
  return result;
}

// The browser's draws into its window, seen by a second XDamage client of lanternview's private X
// server. lanternview's paints come from the same reports (one per draw that finds the damage
// empty), so frames ÷ draws says what its frame path lost. The display and its cookie are the
// browser's own, read from its environment.
class TDrawCounter {
 public:
  TDrawCounter(pid_t ALanternview, int AWidth, int AHeight) {
    std::string display, authFile;
    for (pid_t child : ChildrenOf(ALanternview)) {
      std::ifstream environ("/proc/" + std::to_string(child) + "/environ", std::ios::binary);
      std::string entry;
      std::string d, a;
      while (std::getline(environ, entry, '\0')) {
        if (entry.rfind("DISPLAY=", 0) == 0) d = entry.substr(8);
        if (entry.rfind("XAUTHORITY=", 0) == 0) a = entry.substr(11);
      }
      if (!d.empty() && !a.empty()) {
        display = d;
        authFile = a;
        break;
      }
    }
    Require(!display.empty(), "no browser with a private display below lanternview");
    lv::TXCookie cookie{};
    bool found = false;
    if (FILE* file = std::fopen(authFile.c_str(), "rb")) {
      while (Xauth* auth = XauReadAuth(file)) {
        if (!found && auth->data_length == static_cast<int>(cookie.size())) {
          std::memcpy(cookie.data(), auth->data, cookie.size());
          found = true;
        }
        XauDisposeAuth(auth);
      }
      std::fclose(file);
    }
    Require(found, "no cookie in the private display's authority file");
    FDpy = lv::OpenPrivateDisplay(display, cookie, [](Display*, void*) {}, nullptr);
    Require(FDpy != nullptr, "the private display refused the draw counter");
    int errorBase = 0;
    Require(XDamageQueryExtension(FDpy, &FDamageEvent, &errorBase), "no XDamage on the private display");
    // The browser's page window: the viewable top-level window of the view's size.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window page = 0;
    if (XQueryTree(FDpy, XDefaultRootWindow(FDpy), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !page; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(FDpy, children[i], &a) && a.map_state == IsViewable && a.width == AWidth &&
            a.height == AHeight)
          page = children[i];
      }
      if (children) XFree(children);
    }
    if (!page) {
      lv::ClosePrivateDisplay(FDpy, false);
      throw std::runtime_error("no browser window of the view's size");
    }
    FDamage = XDamageCreate(FDpy, page, XDamageReportNonEmpty);
    XFlush(FDpy);
    FThread = std::thread([this] { Run(); });
  }
  TDrawCounter(const TDrawCounter&) = delete;
  TDrawCounter& operator=(const TDrawCounter&) = delete;
  // Before lanternview ends: its X server goes with it.
  ~TDrawCounter() {
    FStop = true;
    FThread.join();
    XDamageDestroy(FDpy, FDamage);
    lv::ClosePrivateDisplay(FDpy, false);
  }
  size_t CountBetween(TClock::time_point AFrom, TClock::time_point ATo) const { return FDraws.CountBetween(AFrom, ATo); }
  // The CPU time of the counter's own thread, which runs in the host's process; read from
  // another thread, at the same moment as the process's.
  double CpuSeconds() {
    clockid_t clock{};
    timespec cpu{};
    if (::pthread_getcpuclockid(FThread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &cpu) != 0) return 0;
    return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd p{XConnectionNumber(FDpy), POLLIN, 0};
      ::poll(&p, 1, 50);
      while (XPending(FDpy)) {
        XEvent event;
        XNextEvent(FDpy, &event);
        if (event.type == FDamageEvent + XDamageNotify) {
          FDraws.Mark();
          XDamageSubtract(FDpy, FDamage, None, None);
        }
      }
      XFlush(FDpy);
    }
  }

  Display* FDpy = nullptr;
  int FDamageEvent = 0;
  Damage FDamage = 0;
  TTimeline FDraws;
  std::atomic<bool> FStop = false;
  std::thread FThread;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", one);
  return text;
}

std::string PageUrl(const char* AName) { return "file://" + std::string(LV_SOURCE_DIR) + "/pages/" + AName; }

// One view of a side-by-side run: its host counts frames of the expected size, their bytes and
// the page's reports, and keeps no frame.
struct TViewRun {
  TTimeline Frames;
  std::atomic<size_t> WrongSize = 0;  // after the first frame of the size asked for
  std::atomic<size_t> Bmp = 0;        // draw-link frames while shared memory was asked for
  std::atomic<bool> Sized = false;
  std::unique_ptr<TBenchHost> Host;
};

struct TViewsSpec {
  int Width = 0, Height = 0, Count = 1;
  std::string Url;
  bool Animated = true;  // the page reports its rAF rate; else it is still, but for a small part
  const char* Click = nullptr;
  int ClickX = 0, ClickY = 0;  // with Click: where, before measuring (to focus a field)
};

struct TViewsResult {
  std::vector<TRate> Fps;
  std::vector<double> Raf, CpuPercent, EngineCpuPercent, BytesPerSecond;
  double Draws = -1;  // the browser's draws into its window a second (one view only); -1: not counted
  std::string DrawError;
  // This process: every host of the run, so that a host that cannot keep up shows.
  double HostCpuPercent = 0;
  size_t WrongSize = 0;
  size_t Bmp = 0;
  std::string LoadBefore, LoadAfter;
};

TViewsResult MeasureViews(const TViewsSpec& ASpec, TTransport ATransport, std::chrono::seconds AMeasure) {
  const int w = ASpec.Width, h = ASpec.Height;
  const bool shm = ATransport == TTransport::Shm;
  TViewsResult result;
  result.LoadBefore = LoadAverage();
  std::vector<std::unique_ptr<TViewRun>> runs;
  for (int i = 0; i < ASpec.Count; ++i) {
    auto run = std::make_unique<TViewRun>();
    TViewRun* self = run.get();
    auto take = [self, w, h](int AWidth, int AHeight, uint64_t ABytes) {
      if (AWidth != w || AHeight != h) {
        if (self->Sized) ++self->WrongSize;  // the frames before the resize are not wrong
        return;
      }
      self->Sized = true;
      self->Frames.Mark(ABytes);
    };
    lv::host::THostHandlers handlers;
    handlers.OnFrame = [self, take, shm](const auto& frame) {
      if (frame->empty()) return;
      if (shm) ++self->Bmp;
      // The BMP header alone says the size; decoding every pixel would make the host the limit.
      int32_t size[2] = {0, 0};
      if (frame->size() >= 26) std::memcpy(size, frame->data() + 18, sizeof size);
      take(size[0], size[1], frame->size() + 4);  // with the length prefix
    };
    handlers.OnSharedFrame = [take](lv::host::TSharedFrame frame) {
      // Dropped at the end of this call, so the buffer goes back at once.
      if (!frame.Empty()) take(frame.Width(), frame.Height(), SharedFrameBytes(frame));
    };
    handlers.OnConsole = [self](const lv::host::TConsoleMessage& message) { self->Frames.RafReport(message.Text); };
    lv::host::TLanternviewOptions options;
    options.Executable = std::string(LV_BINARY_DIR) + "/lanternview";
    options.OutputPath = "/tmp/lv-e2e-frame-bench-" + std::to_string(i + 1) + ".out";
    options.SharedMemoryFrames = shm;
    run->Host = std::make_unique<TBenchHost>(std::move(options), std::move(handlers));
    runs.push_back(std::move(run));
  }
  for (auto& run : runs) {
    Require(run->Host->WaitReady(120s), "a lanternview sent no picture");
    run->Host->Send(lv::host::WindowSizeCommand(w, h));
    run->Host->Send(lv::host::LoadWebUrlCommand(ASpec.Url));
  }
  for (auto& run : runs) {
    if (ASpec.Animated) {
      Require(run->Host->WaitFor([&](const auto&) { return run->Frames.HasRaf(); }, 60s),
              "an animated page never reported");
    } else {
      Require(run->Host->WaitFor([&](const auto&) { return run->Sized.load(); }, 60s), "no frame of the view's size");
      if (ASpec.Click) run->Host->Send(lv::host::MouseClickCommand(ASpec.ClickX, ASpec.ClickY));
    }
  }
  std::this_thread::sleep_for(2s);  // warm-up, and the still pages' load settles

  std::unique_ptr<TDrawCounter> draws;
  if (ASpec.Count == 1) {
    try {
      draws = std::make_unique<TDrawCounter>(runs[0]->Host->Pid(), w, h);
    } catch (const std::exception& e) {
      result.DrawError = e.what();
    }
  }
  std::vector<double> cpu0, engine0;
  std::vector<size_t> bmp0;
  for (auto& run : runs) {
    bmp0.push_back(run->Bmp);
    cpu0.push_back(lv::bench::ProcessCpuSeconds(run->Host->Pid()));
    engine0.push_back(lv::bench::DescendantsCpuSeconds(run->Host->Pid()));
  }
  const double host0 = lv::bench::ProcessCpuSeconds(::getpid());
  const double counter0 = draws ? draws->CpuSeconds() : 0;
  const auto t0 = TClock::now();
  std::this_thread::sleep_for(AMeasure);
  const auto t1 = TClock::now();
  const double wall = std::chrono::duration<double>(t1 - t0).count();
  // Less the draw counter's thread, which no host has.
  const double counter = draws ? draws->CpuSeconds() - counter0 : 0;
  // /proc counts in ticks of 10 ms, so an idle host can come out a little below 0.
  result.HostCpuPercent = std::max(0.0, 100.0 * (lv::bench::ProcessCpuSeconds(::getpid()) - host0 - counter) / wall);
  if (draws) result.Draws = static_cast<double>(draws->CountBetween(t0, t1)) / wall;
  for (size_t i = 0; i < runs.size(); ++i) {
    TViewRun& run = *runs[i];
    result.CpuPercent.push_back(100.0 * (lv::bench::ProcessCpuSeconds(run.Host->Pid()) - cpu0[i]) / wall);
    result.EngineCpuPercent.push_back(100.0 * (lv::bench::DescendantsCpuSeconds(run.Host->Pid()) - engine0[i]) /
                                      wall);
    result.Fps.push_back(Rate(run.Frames.PerSecond(t0, t1)));
    result.Raf.push_back(run.Frames.RafRate(t0, t1));
    result.BytesPerSecond.push_back(static_cast<double>(run.Frames.BytesBetween(t0, t1)) / wall);
    result.WrongSize += run.WrongSize;
    result.Bmp += run.Bmp - bmp0[i];
    if (shm && run.Host->SharedFrames() == 0) result.Bmp += 1000000;  // no frame came through shared memory
  }
  draws.reset();
  for (auto& run : runs) run->Host->End();
  result.LoadAfter = LoadAverage();
  return result;
}

void ReportViews(const TViewsSpec& ASpec, const char* ALabel, TTransport ATransport, std::chrono::seconds AMeasure) {
  const TViewsResult r = MeasureViews(ASpec, ATransport, AMeasure);
  const int w = ASpec.Width, h = ASpec.Height;
  double fps = 0, raf = 0, bytes = 0;
  for (size_t i = 0; i < r.Fps.size(); ++i) {
    std::printf("  %s %dx%d view %zu/%d: frames/s %5.1f (per second %zu..%zu), ", NameOf(ATransport), w, h, i + 1,
                ASpec.Count, r.Fps[i].Mean, r.Fps[i].Min, r.Fps[i].Max);
    if (ASpec.Animated) std::printf("page rAF/s %5.1f, ", r.Raf[i]);
    std::printf("at the host %s, CPU lanternview %4.1f %%, its Chromium and Xvfb %5.1f %%\n",
                Bytes(r.BytesPerSecond[i]).c_str(), r.CpuPercent[i], r.EngineCpuPercent[i]);
    fps += r.Fps[i].Mean;
    raf += r.Raf[i];
    bytes += r.BytesPerSecond[i];
  }
  std::printf("  %s %s %dx%d x %d: frames/s %.1f", NameOf(ATransport), ALabel, w, h, ASpec.Count, fps);
  if (ASpec.Animated) std::printf(" of the pages' summed rAF/s %.1f = %.2f", raf, raf > 0 ? fps / raf : 0);
  if (r.Draws >= 0) std::printf(", of the browser's draws/s %.1f = %.2f", r.Draws, r.Draws > 0 ? fps / r.Draws : 0);
  std::printf(", at the host%s %s, CPU of the host%s %.1f %%, load average %s -> %s%s%s%s\n",
              ASpec.Count > 1 ? "s" : "", Bytes(bytes).c_str(), ASpec.Count > 1 ? "s together" : "",
              r.HostCpuPercent, r.LoadBefore.c_str(), r.LoadAfter.c_str(),
              r.WrongSize ? " (frames of a wrong size came!)" : "",
              r.Bmp ? " (BMP frames came instead of shared memory!)" : "",
              r.DrawError.empty() ? "" : (" (draws not counted: " + r.DrawError + ")").c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds measure(10);
  bool onlyViews = false;
  TTransport transport = TTransport::Bmp;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only-views") {
      onlyViews = true;
    } else if (arg == "--transport" && i + 1 < argc && (argv[i + 1] == std::string("shm") || argv[i + 1] == std::string("bmp"))) {
      transport = argv[++i] == std::string("shm") ? TTransport::Shm : TTransport::Bmp;
    } else if (!arg.empty() && std::all_of(arg.begin(), arg.end(), ::isdigit)) {
      measure = std::chrono::seconds(std::max(1, std::atoi(arg.c_str())));
    } else {
      std::fprintf(stderr, "usage: e2e_frame_bench [seconds] [--only-views] [--transport bmp|shm]\n");
      return 2;
    }
  }
  if (onlyViews) {
    try {
      std::printf("views and instances over %s, %lld s each, on %s\n", NameOf(transport),
                  static_cast<long long>(measure.count()), AnimatedUrl().c_str());
      const std::string animated = AnimatedUrl();
      ReportViews({1280, 720, 1, animated}, "animated", transport, measure);
      ReportViews({1920, 1080, 1, animated}, "animated", transport, measure);
      ReportViews({3840, 2160, 1, animated}, "animated", transport, measure);
      ReportViews({1280, 720, 2, animated}, "animated", transport, measure);
      ReportViews({1280, 720, 4, animated}, "animated", transport, measure);
      ReportViews({1920, 1080, 1, PageUrl("bench_caret.html"), false, "click", 300, 212}, "caret", transport, measure);
      ReportViews({1920, 1080, 1, PageUrl("bench_spinner.html"), false}, "spinner", transport, measure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "e2e_frame_bench: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  try {
    std::printf("measuring %lld s each at %dx%d on %s, lanternview's frames over %s\n",
                static_cast<long long>(measure.count()), kWidth, kHeight, AnimatedUrl().c_str(), NameOf(transport));
    const TLanternviewResult lv = MeasureLanternview(transport, measure);
    const TScreencastResult sc = MeasureScreencast(measure);

    std::printf("\nlanternview   frames/s at the host: %6.1f (per second %zu..%zu)\n", lv.Fps.Mean, lv.Fps.Min,
                lv.Fps.Max);
    std::printf("              page rAF/s:           %6.1f\n", lv.Raf);
    std::printf("              at the host:          %s\n", Bytes(lv.BytesPerSecond).c_str());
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
