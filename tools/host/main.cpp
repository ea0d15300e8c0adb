// lanternview-host: the reference host on the command line. Starts lanternview, saves its frames,
// prints its console messages and sends it commands.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/cli_commands.h"
#include "host/commands.h"
#include "host/frame.h"
#include "host/host_server.h"
#include "host/lanternview_process.h"

namespace lv::host {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kUsage =
    "usage: lanternview-host [options] [-- lanternview arguments]\n"
    "\n"
    "Starts lanternview as its host, saves every frame it draws, prints its console messages\n"
    "and sends it commands, given as options and read from standard input (one per line).\n"
    "\n"
    "options:\n"
    "  --lanternview PATH   the executable (default: lanternview beside this program)\n"
    "  --out DIR            where frames go (default: ./frames): frame-NNNNNN.bmp, latest.png\n"
    "  --png-all            also save every frame as frame-NNNNNN.png\n"
    "  --log FILE           lanternview's output (default: this terminal)\n"
    "  --show               let lanternview show its window (-showSelf=1)\n"
    "  --frames N           stop after N pictures\n"
    "  --seconds S          stop after S seconds\n"
    "  --connect-timeout S  give up when no draw link comes within S seconds (default 60)\n"
    "  --exit-timeout S     how long lanternview may take to quit when stopped (default 15)\n"
    "  --quiet              no progress lines\n"
    "  --help               this text\n"
    "commands, sent in the order given once lanternview has drawn its first picture:\n"
    "  --load URL [--headers TEXT]   --js CODE   --size WxH   --click X,Y\n"
    "  --wheel X,Y,DY | X,Y,DX,DY    --key CODE  --type TEXT  --raw XML   --destroy\n"
    "It runs until --frames or --seconds is reached, \"quit\" is read, Ctrl-C, or lanternview\n"
    "ends; the end of standard input does not stop it. Standard input commands:\n";

struct TCliOptions {
  std::string Lanternview;
  std::string Out = "frames";
  bool PngAll = false;
  std::string Log;
  bool Show = false;
  std::optional<size_t> Frames;
  std::optional<double> Seconds;
  double ConnectTimeout = 60;
  double ExitTimeout = 15;
  bool Quiet = false;
  bool Help = false;
  std::vector<std::string> Documents;
  std::vector<std::string> ExtraArgs;
};

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

double ParseSeconds(const std::string& AText) {
  size_t used = 0;
  double value = -1;
  try {
    value = std::stod(AText, &used);
  } catch (const std::exception&) {
  }
  if (used != AText.size() || !(value > 0)) throw TUsageError("not a positive number of seconds: " + AText);
  return value;
}

TCliOptions ParseOptions(int AArgc, char** AArgv) {
  TCliOptions options;
  std::optional<std::string> lastUrl;
  size_t lastLoad = 0;
  for (int i = 1; i < AArgc; ++i) {
    const std::string arg = AArgv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= AArgc) throw TUsageError(arg + " needs a value");
      return AArgv[++i];
    };
    try {
      if (arg == "--") {
        options.ExtraArgs.assign(AArgv + i + 1, AArgv + AArgc);
        break;
      } else if (arg == "--help" || arg == "-h") {
        options.Help = true;
      } else if (arg == "--lanternview") {
        options.Lanternview = value();
      } else if (arg == "--out") {
        options.Out = value();
      } else if (arg == "--png-all") {
        options.PngAll = true;
      } else if (arg == "--log") {
        options.Log = value();
      } else if (arg == "--show") {
        options.Show = true;
      } else if (arg == "--quiet") {
        options.Quiet = true;
      } else if (arg == "--frames") {
        const int n = ParseInteger(value());
        if (n <= 0) throw TUsageError("--frames needs a positive count");
        options.Frames = static_cast<size_t>(n);
      } else if (arg == "--seconds") {
        options.Seconds = ParseSeconds(value());
      } else if (arg == "--connect-timeout") {
        options.ConnectTimeout = ParseSeconds(value());
      } else if (arg == "--exit-timeout") {
        options.ExitTimeout = ParseSeconds(value());
      } else if (arg == "--load") {
        lastUrl = value();
        lastLoad = options.Documents.size();
        options.Documents.push_back(LoadWebUrlCommand(*lastUrl));
      } else if (arg == "--headers") {
        if (!lastUrl) throw TUsageError("--headers belongs after a --load");
        options.Documents[lastLoad] = LoadWebUrlCommand(*lastUrl, value());
      } else if (arg == "--js") {
        options.Documents.push_back(JavaScriptCommand(value()));
      } else if (arg == "--size") {
        const auto v = ParseIntegers(value(), "xX", 2);
        options.Documents.push_back(WindowSizeCommand(v[0], v[1]));
      } else if (arg == "--click") {
        const auto v = ParseIntegers(value(), ",", 2);
        options.Documents.push_back(MouseClickCommand(v[0], v[1]));
      } else if (arg == "--wheel") {
        const std::string text = value();
        const auto v = ParseIntegers(text, ",", std::ranges::count(text, ',') == 2 ? 3 : 4);
        options.Documents.push_back(v.size() == 3 ? MouseWheelCommand(v[0], v[1], 0, v[2])
                                                  : MouseWheelCommand(v[0], v[1], v[2], v[3]));
      } else if (arg == "--key" || arg == "--type") {
        const TParsedCommand parsed = ParseCommand(arg.substr(2) + " " + value());
        options.Documents.insert(options.Documents.end(), parsed.Documents.begin(), parsed.Documents.end());
      } else if (arg == "--raw") {
        options.Documents.push_back(value());
      } else if (arg == "--destroy") {
        options.Documents.push_back(DestroyCommand());
      } else {
        throw TUsageError("unknown option " + arg);
      }
    } catch (const std::invalid_argument& e) {
      throw TUsageError(arg + ": " + e.what());
    }
  }
  return options;
}

std::string DefaultLanternview() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("lanternview") : (self.parent_path() / "lanternview").string();
}

std::string Megabytes(uint64_t ABytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(ABytes) / 1e6);
  return text;
}

std::string SecondsText(double ASeconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", ASeconds);
  return text;
}

std::mutex GPrintMutex;

void Print(const std::string& ALine, std::FILE* AStream = stdout) {
  std::lock_guard lock(GPrintMutex);
  std::fputs((ALine + "\n").c_str(), AStream);
  std::fflush(AStream);
}

void Wake(int AEventFd) {
  const uint64_t one = 1;
  while (::write(AEventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Everything the draw link's reader thread produces: files, and what the summary reports.
class TFrameSink {
 public:
  TFrameSink(std::filesystem::path AOut, bool APngAll) : FOut(std::move(AOut)), FPngAll(APngAll) {}

  void Take(const std::shared_ptr<const std::vector<uint8_t>>& APayload) {
    const size_t index = ++FMessages;
    if (APayload->empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu", index);
    WriteRaw(FOut / (std::string(name) + ".bmp"), *APayload);
    try {
      TFrame frame = TFrame::Decode(APayload);
      FWidth = frame.Width();
      FHeight = frame.Height();
      if (FPngAll) frame.SavePng((FOut / (std::string(name) + ".png")).string());
      std::lock_guard lock(FMutex);
      FLatest = frame;
      FLatestIsWritten = false;
      // PNG encoding costs far more than a frame's arrival; latest.png need not keep pace.
      if (TClock::now() - FLatestWritten >= 250ms) WriteLatest();
    } catch (const TFrameError& e) {
      if (++FInvalid <= 10) Print("frame " + std::to_string(index) + " is not a valid frame: " + e.what(), stderr);
    } catch (const std::exception& e) {
      Print(std::string("cannot save frame: ") + e.what(), stderr);
    }
    ++FPictures;
  }

  void Finish() {
    std::lock_guard lock(FMutex);
    if (FLatest && !FLatestIsWritten) WriteLatest();
  }

  size_t Pictures() const { return FPictures; }
  size_t Invalid() const { return FInvalid; }
  std::string LastSize() const {
    return FWidth ? std::to_string(FWidth) + "x" + std::to_string(FHeight) : std::string("none");
  }

 private:
  void WriteRaw(const std::filesystem::path& APath, const std::vector<uint8_t>& ABytes) {
    std::ofstream file(APath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
    if (!file) Print("cannot write " + APath.string(), stderr);
  }

  void WriteLatest() {
    const auto temporary = FOut / "latest.png.tmp";
    try {
      FLatest->SavePng(temporary.string());
      std::filesystem::rename(temporary, FOut / "latest.png");
    } catch (const std::exception& e) {
      Print(std::string("cannot write latest.png: ") + e.what(), stderr);
    }
    FLatestWritten = TClock::now();
    FLatestIsWritten = true;
  }

  std::filesystem::path FOut;
  bool FPngAll;
  std::atomic<size_t> FMessages{0};
  std::atomic<size_t> FPictures{0};
  std::atomic<size_t> FInvalid{0};
  std::atomic<int> FWidth{0};
  std::atomic<int> FHeight{0};
  std::mutex FMutex;  // FLatest and the latest.png bookkeeping
  std::optional<TFrame> FLatest;
  TClock::time_point FLatestWritten{};
  bool FLatestIsWritten = false;
};

int Run(const TCliOptions& AOptions) {
  const std::string executable = AOptions.Lanternview.empty() ? DefaultLanternview() : AOptions.Lanternview;
  std::filesystem::create_directories(AOptions.Out);

  // Signals are read from a descriptor in the main loop; blocked before any thread exists so
  // that every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0 || wakeFd < 0) throw std::runtime_error(std::string("signalfd/eventfd: ") + std::strerror(errno));

  TFrameSink sink(AOptions.Out, AOptions.PngAll);
  THostHandlers handlers;
  handlers.OnFrame = [&](const std::shared_ptr<const std::vector<uint8_t>>& payload) {
    sink.Take(payload);
    Wake(wakeFd);  // the count that --frames watches has changed only now
  };
  handlers.OnConsole = [](const TConsoleMessage& message) { Print("console: " + message.Text); };
  handlers.OnChange = [wakeFd] { Wake(wakeFd); };
  THostServer server(std::move(handlers));

  TLanternviewOptions processOptions;
  processOptions.Executable = executable;
  processOptions.DrawPort = server.Port();
  processOptions.ShowSelf = AOptions.Show ? 1 : 0;
  processOptions.ExtraArgs = AOptions.ExtraArgs;
  processOptions.OutputPath = AOptions.Log;
  std::optional<TLanternview> lanternview;
  try {
    lanternview.emplace(processOptions);
  } catch (const TProcessError& e) {
    Print(std::string("lanternview-host: cannot start lanternview: ") + e.what(), stderr);
    return 1;
  }
  Print("lanternview-host: listening on 127.0.0.1:" + std::to_string(server.Port()) + ", lanternview pid " +
        std::to_string(lanternview->Pid()) + ", frames to " + AOptions.Out);

  std::vector<std::string> pending = AOptions.Documents;
  const std::string destroy = DestroyCommand();
  bool destroySent = false;
  bool stdinOpen = true;
  std::string stdinBuffer;
  std::optional<int> exitCode;
  int result = 0;
  std::string stopReason;
  const auto start = TClock::now();
  auto nextProgress = start + 1s;
  size_t progressFrames = 0;

  while (stopReason.empty()) {
    const THostStats stats = server.Stats(false);
    const auto now = TClock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();

    // Until its first picture lanternview has no browser yet, and the browser's commands would
    // be dropped.
    if (stats.CommandLinkOpen && sink.Pictures() > 0) {
      for (const std::string& doc : pending) {
        try {
          server.SendCommand(doc, 1s);
          destroySent = destroySent || doc == destroy;
        } catch (const std::exception& e) {
          Print(std::string("cannot send command: ") + e.what(), stderr);
        }
      }
      pending.clear();
    }
    if (AOptions.Frames && sink.Pictures() >= *AOptions.Frames) {
      stopReason = std::to_string(*AOptions.Frames) + " frames";
      break;
    }
    if (AOptions.Seconds && elapsed >= *AOptions.Seconds) {
      stopReason = "time is up";
      break;
    }
    if (stats.DrawLinks == 0 && elapsed >= AOptions.ConnectTimeout) {
      Print("lanternview-host: lanternview made no draw link within " + SecondsText(AOptions.ConnectTimeout), stderr);
      result = 1;
      stopReason = "no draw link";
      break;
    }
    if (!AOptions.Quiet && now >= nextProgress) {
      const size_t frames = sink.Pictures();
      if (frames != progressFrames) {
        const double interval = std::chrono::duration<double>(now - nextProgress + 1s).count();
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(frames - progressFrames) / interval);
        Print("progress: " + std::to_string(frames) + " frames, " + rate + " frames/s, " +
              Megabytes(stats.FrameBytes) + ", last " + sink.LastSize());
      }
      progressFrames = frames;
      nextProgress = now + 1s;
    }

    auto wakeAt = nextProgress;
    if (AOptions.Seconds) wakeAt = std::min(wakeAt, start + std::chrono::duration_cast<TClock::duration>(
                                                                 std::chrono::duration<double>(*AOptions.Seconds)));
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - TClock::now()).count();
    pollfd fds[4] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {lanternview->ExitFd(), POLLIN, 0},
                     {stdinOpen ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 4, static_cast<int>(std::max<int64_t>(0, waitMs) + 1)) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));

    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) > 0) stopReason = std::string("signal ") + strsignal(static_cast<int>(info.ssi_signo));
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (fds[3].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) {
        if (!(n < 0 && errno == EINTR)) stdinOpen = false;
      } else {
        stdinBuffer.append(buffer, static_cast<size_t>(n));
      }
      for (size_t end; (end = stdinBuffer.find('\n')) != std::string::npos || (!stdinOpen && !stdinBuffer.empty());) {
        const std::string line = stdinBuffer.substr(0, end);
        stdinBuffer.erase(0, end == std::string::npos ? end : end + 1);
        try {
          const TParsedCommand parsed = ParseCommand(line);
          if (parsed.Help) Print(kCommandHelp);
          if (parsed.Quit) stopReason = "quit";
          pending.insert(pending.end(), parsed.Documents.begin(), parsed.Documents.end());
        } catch (const std::invalid_argument& e) {
          Print(std::string("error: ") + e.what(), stderr);
        }
      }
    }
    if (fds[2].revents & POLLIN) {
      exitCode = lanternview->WaitExit(0ms);
      if (destroySent) {
        stopReason = "lanternview quit after destroy";
      } else {
        Print("lanternview-host: lanternview exited early with code " + std::to_string(*exitCode), stderr);
        result = 1;
        stopReason = "lanternview exited";
      }
    }
  }

  if (!exitCode) {
    // Commands given before the stop still go out, and "Destroy" is how lanternview is asked to
    // quit; both need the command link, which a lanternview that has just started may still lack.
    if (server.WaitFor([](const THostStats& s) { return s.CommandLinkOpen; }, 10s)) {
      if (!destroySent) pending.push_back(destroy);
      for (const std::string& doc : pending) {
        try {
          server.SendCommand(doc, 1s);
        } catch (const std::exception& e) {
          Print(std::string("cannot send command: ") + e.what(), stderr);
        }
      }
      pending.clear();
    }
    const auto timeout = std::chrono::milliseconds(static_cast<int64_t>(AOptions.ExitTimeout * 1000));
    exitCode = lanternview->WaitExit(timeout);
    if (!exitCode) {
      Print("lanternview-host: lanternview did not quit within " + SecondsText(AOptions.ExitTimeout) + "; killing it",
            stderr);
      lanternview->Kill();
      exitCode = lanternview->WaitExit(0ms);
      result = 1;
    }
  }
  lanternview.reset();
  server.Stop();
  sink.Finish();

  const THostStats stats = server.Stats(false);
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  char timing[64];
  std::snprintf(timing, sizeof timing, " in %.1f s, %.1f frames/s", seconds, static_cast<double>(sink.Pictures()) / seconds);
  Print("summary: stopped (" + stopReason + "); " + std::to_string(sink.Pictures()) + " frames, " +
        Megabytes(stats.FrameBytes) + timing + "; " + std::to_string(stats.EmptyFrames) + " empty and " +
        std::to_string(sink.Invalid()) + " invalid frames; " + std::to_string(stats.ConsoleMessages) +
        " console messages; links: draw " + std::to_string(stats.DrawLinks) + ", command " +
        std::to_string(stats.CommandLinks) + ", console " + std::to_string(stats.ConsoleLinks) + ", unknown " +
        std::to_string(stats.UnknownLinks) + "; lanternview exit code " +
        (exitCode ? std::to_string(*exitCode) : std::string("unknown")));
  if (!pending.empty()) Print(std::to_string(pending.size()) + " commands were never sent", stderr);
  if (!stats.DrawError.empty()) Print("draw link: " + stats.DrawError, stderr);
  return result;
}

}  // namespace
}  // namespace lv::host

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  using namespace lv::host;
  TCliOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "lanternview-host: %s (try --help)\n", e.what());
    return 2;
  }
  if (options.Help) {
    std::printf("%s%s", kUsage, kCommandHelp);
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lanternview-host: %s\n", e.what());
    return 1;
  }
}
