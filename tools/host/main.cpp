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
#include "host/host_session.h"
#include "host/lanternview_process.h"

namespace lv::host {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kUsage =
    "usage: lanternview-host [options] [-- lanternview arguments]\n"
    "\n"
    "Starts lanternview as its host, keeps the latest frame it draws, prints its console messages\n"
    "and sends it commands, given as options and read from standard input (one per line).\n"
    "\n"
    "options:\n"
    "  --lanternview PATH   the executable (default: lanternview beside this program)\n"
    "  --out DIR            where pictures go (default: ./frames): latest.bmp and latest.png\n"
    "  --keep-all           also keep every frame as frame-NNNNNN.bmp\n"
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
  bool KeepAll = false;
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

// The command-line arguments, one at a time.
class TArgs {
 public:
  TArgs(int AArgc, char** AArgv) : FArgc(AArgc), FArgv(AArgv) {}
  bool Next() { return ++FIndex < FArgc; }
  std::string Current() const { return FArgv[FIndex]; }
  std::string Value() {
    if (FIndex + 1 >= FArgc) throw TUsageError(std::string(FArgv[FIndex]) + " needs a value");
    return FArgv[++FIndex];
  }
  std::vector<std::string> Rest() const { return {FArgv + FIndex + 1, FArgv + FArgc}; }

 private:
  int FArgc;
  char** FArgv;
  int FIndex = 0;
};

// The options that set how the host runs; false when AArg is not one of them.
bool ParseSetting(const std::string& AArg, TArgs& AArgs, TCliOptions& AOptions) {
  if (AArg == "--help" || AArg == "-h") {
    AOptions.Help = true;
  } else if (AArg == "--lanternview") {
    AOptions.Lanternview = AArgs.Value();
  } else if (AArg == "--out") {
    AOptions.Out = AArgs.Value();
  } else if (AArg == "--keep-all") {
    AOptions.KeepAll = true;
  } else if (AArg == "--png-all") {
    AOptions.PngAll = true;
  } else if (AArg == "--log") {
    AOptions.Log = AArgs.Value();
  } else if (AArg == "--show") {
    AOptions.Show = true;
  } else if (AArg == "--quiet") {
    AOptions.Quiet = true;
  } else if (AArg == "--frames") {
    const int n = ParseInteger(AArgs.Value());
    if (n <= 0) throw TUsageError("--frames needs a positive count");
    AOptions.Frames = static_cast<size_t>(n);
  } else if (AArg == "--seconds") {
    AOptions.Seconds = ParseSeconds(AArgs.Value());
  } else if (AArg == "--connect-timeout") {
    AOptions.ConnectTimeout = ParseSeconds(AArgs.Value());
  } else if (AArg == "--exit-timeout") {
    AOptions.ExitTimeout = ParseSeconds(AArgs.Value());
  } else {
    return false;
  }
  return true;
}

// The options that stand for commands; false when AArg is not one of them.
class TCommandOptions {
 public:
  bool Parse(const std::string& AArg, TArgs& AArgs, std::vector<std::string>& ADocuments) {
    if (AArg == "--load") {
      FLastUrl = AArgs.Value();
      FLastLoad = ADocuments.size();
      ADocuments.push_back(LoadWebUrlCommand(*FLastUrl));
    } else if (AArg == "--headers") {
      if (!FLastUrl) throw TUsageError("--headers belongs after a --load");
      ADocuments[FLastLoad] = LoadWebUrlCommand(*FLastUrl, AArgs.Value());
    } else if (AArg == "--js") {
      ADocuments.push_back(JavaScriptCommand(AArgs.Value()));
    } else if (AArg == "--size") {
      const auto v = ParseIntegers(AArgs.Value(), "xX", 2);
      ADocuments.push_back(WindowSizeCommand(v[0], v[1]));
    } else if (AArg == "--click") {
      const auto v = ParseIntegers(AArgs.Value(), ",", 2);
      ADocuments.push_back(MouseClickCommand(v[0], v[1]));
    } else if (AArg == "--wheel") {
      const std::string text = AArgs.Value();
      const auto v = ParseIntegers(text, ",", std::ranges::count(text, ',') == 2 ? 3 : 4);
      ADocuments.push_back(v.size() == 3 ? MouseWheelCommand(v[0], v[1], 0, v[2])
                                         : MouseWheelCommand(v[0], v[1], v[2], v[3]));
    } else if (AArg == "--key" || AArg == "--type") {
      const TParsedCommand parsed = ParseCommand(AArg.substr(2) + " " + AArgs.Value());
      ADocuments.insert(ADocuments.end(), parsed.Documents.begin(), parsed.Documents.end());
    } else if (AArg == "--raw") {
      ADocuments.push_back(AArgs.Value());
    } else if (AArg == "--destroy") {
      ADocuments.push_back(DestroyCommand());
    } else {
      return false;
    }
    return true;
  }

 private:
  std::optional<std::string> FLastUrl;
  size_t FLastLoad = 0;
};

TCliOptions ParseOptions(int AArgc, char** AArgv) {
  TCliOptions options;
  TCommandOptions commands;
  TArgs args(AArgc, AArgv);
  while (args.Next()) {
    const std::string arg = args.Current();
    if (arg == "--") {
      options.ExtraArgs = args.Rest();
      break;
    }
    try {
      if (!ParseSetting(arg, args, options) && !commands.Parse(arg, args, options.Documents))
        throw TUsageError("unknown option " + arg);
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
  // Numbered files only when asked: a run at 60 frames/s would otherwise write about 50 MB/s.
  TFrameSink(std::filesystem::path AOut, bool AKeepAll, bool APngAll)
      : FOut(std::move(AOut)), FKeepAll(AKeepAll), FPngAll(APngAll) {}

  void Take(const std::shared_ptr<const std::vector<uint8_t>>& APayload) {
    const size_t index = ++FMessages;
    if (APayload->empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu", index);
    if (FKeepAll) WriteRaw(FOut / (std::string(name) + ".bmp"), *APayload);
    try {
      TFrame frame = TFrame::Decode(APayload);
      FWidth = frame.Width();
      FHeight = frame.Height();
      if (FPngAll) frame.SavePng((FOut / (std::string(name) + ".png")).string());
      std::lock_guard lock(FMutex);
      FLatest = frame;
      FLatestPayload = APayload;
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

  // Each latest file is replaced whole, so a viewer never reads half a picture.
  void WriteLatest() {
    try {
      WriteRaw(FOut / "latest.bmp.tmp", *FLatestPayload);
      std::filesystem::rename(FOut / "latest.bmp.tmp", FOut / "latest.bmp");
      FLatest->SavePng((FOut / "latest.png.tmp").string());
      std::filesystem::rename(FOut / "latest.png.tmp", FOut / "latest.png");
    } catch (const std::exception& e) {
      Print(std::string("cannot write the latest picture: ") + e.what(), stderr);
    }
    FLatestWritten = TClock::now();
    FLatestIsWritten = true;
  }

  std::filesystem::path FOut;
  bool FKeepAll;
  bool FPngAll;
  std::atomic<size_t> FMessages{0};
  std::atomic<size_t> FPictures{0};
  std::atomic<size_t> FInvalid{0};
  std::atomic<int> FWidth{0};
  std::atomic<int> FHeight{0};
  std::mutex FMutex;  // FLatest, FLatestPayload and the latest files' bookkeeping
  std::optional<TFrame> FLatest;
  std::shared_ptr<const std::vector<uint8_t>> FLatestPayload;
  TClock::time_point FLatestWritten{};
  bool FLatestIsWritten = false;
};

// Signals are read from a descriptor in the main loop; blocked before any thread exists so that
// every thread inherits the mask.
int BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

void PrintSendError(const std::string& AWhat) { Print("cannot send command: " + AWhat, stderr); }

// One run of the CLI: the session, the commands still to send, and the reason to stop.
class TCliRun {
 public:
  explicit TCliRun(const TCliOptions& AOptions)
      : FOptions(AOptions), FSink(AOptions.Out, AOptions.KeepAll, AOptions.PngAll), FPending(AOptions.Documents) {
    FSignalFd = BlockStopSignals();
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FSignalFd < 0 || FWakeFd < 0)
      throw std::runtime_error(std::string("signalfd/eventfd: ") + std::strerror(errno));
  }

  int Run() {
    if (!Start()) return 1;
    while (FStopReason.empty()) {
      const THostStats stats = FSession->Server().Stats(false);
      const double elapsed = std::chrono::duration<double>(TClock::now() - FStart).count();
      SendPendingWhenReady(stats);
      if (ReachedALimit(stats, elapsed)) break;
      ReportProgress(stats);
      WaitForEvents();
    }
    Finish();
    return FResult;
  }

 private:
  bool Start() {
    std::filesystem::create_directories(FOptions.Out);
    THostHandlers handlers;
    handlers.OnFrame = [this](const std::shared_ptr<const std::vector<uint8_t>>& payload) {
      FSink.Take(payload);
      Wake(FWakeFd);  // the count that --frames watches has changed only now
    };
    handlers.OnConsole = [](const TConsoleMessage& message) { Print("console: " + message.Text); };
    handlers.OnChange = [this] { Wake(FWakeFd); };
    TLanternviewOptions process;
    process.Executable = FOptions.Lanternview.empty() ? DefaultLanternview() : FOptions.Lanternview;
    process.ShowSelf = FOptions.Show ? 1 : 0;
    process.ExtraArgs = FOptions.ExtraArgs;
    process.OutputPath = FOptions.Log;
    try {
      FSession.emplace(std::move(process), std::move(handlers));
    } catch (const TProcessError& e) {
      Print(std::string("lanternview-host: cannot start lanternview: ") + e.what(), stderr);
      return false;
    }
    Print("lanternview-host: the latest picture is " + (std::filesystem::path(FOptions.Out) / "latest.png").string() +
          " (and latest.bmp); listening on 127.0.0.1:" + std::to_string(FSession->Port()) + ", lanternview pid " +
          std::to_string(FSession->Pid()));
    FStart = TClock::now();
    FNextProgress = FStart + 1s;
    return true;
  }

  // Until its first picture lanternview has no browser yet, and the browser's commands would be
  // dropped.
  void SendPendingWhenReady(const THostStats& AStats) {
    if (!AStats.CommandLinkOpen || FSink.Pictures() == 0) return;
    FSession->SendAll(FPending, 1s, PrintSendError);
    FPending.clear();
  }

  bool ReachedALimit(const THostStats& AStats, double AElapsed) {
    if (FOptions.Frames && FSink.Pictures() >= *FOptions.Frames) {
      FStopReason = std::to_string(*FOptions.Frames) + " frames";
    } else if (FOptions.Seconds && AElapsed >= *FOptions.Seconds) {
      FStopReason = "time is up";
    } else if (AStats.DrawLinks == 0 && AElapsed >= FOptions.ConnectTimeout) {
      Print("lanternview-host: lanternview made no draw link within " + SecondsText(FOptions.ConnectTimeout), stderr);
      FResult = 1;
      FStopReason = "no draw link";
    }
    return !FStopReason.empty();
  }

  void ReportProgress(const THostStats& AStats) {
    const auto now = TClock::now();
    if (FOptions.Quiet || now < FNextProgress) return;
    const size_t frames = FSink.Pictures();
    if (frames != FProgressFrames) {
      const double interval = std::chrono::duration<double>(now - FNextProgress + 1s).count();
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(frames - FProgressFrames) / interval);
      Print("progress: " + std::to_string(frames) + " frames, " + rate + " frames/s, " +
            Megabytes(AStats.FrameBytes) + ", last " + FSink.LastSize());
    }
    FProgressFrames = frames;
    FNextProgress = now + 1s;
  }

  void WaitForEvents() {
    auto wakeAt = FNextProgress;
    if (FOptions.Seconds)
      wakeAt = std::min(wakeAt, FStart + std::chrono::duration_cast<TClock::duration>(
                                             std::chrono::duration<double>(*FOptions.Seconds)));
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - TClock::now()).count();
    pollfd fds[4] = {{FSignalFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}, {FSession->Lanternview().ExitFd(), POLLIN, 0},
                     {FStdinOpen ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 4, static_cast<int>(std::max<int64_t>(0, waitMs) + 1)) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    if (fds[0].revents & POLLIN) ReadSignal();
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      while (::read(FWakeFd, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (fds[3].revents & (POLLIN | POLLHUP)) ReadStdin();
    if (fds[2].revents & POLLIN) LanternviewEnded();
  }

  void ReadSignal() {
    signalfd_siginfo info{};
    if (::read(FSignalFd, &info, sizeof info) > 0)
      FStopReason = std::string("signal ") + strsignal(static_cast<int>(info.ssi_signo));
  }

  void ReadStdin() {
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) {
      if (!(n < 0 && errno == EINTR)) FStdinOpen = false;
    } else {
      FStdinBuffer.append(buffer, static_cast<size_t>(n));
    }
    for (size_t end; (end = FStdinBuffer.find('\n')) != std::string::npos || (!FStdinOpen && !FStdinBuffer.empty());) {
      const std::string line = FStdinBuffer.substr(0, end);
      FStdinBuffer.erase(0, end == std::string::npos ? end : end + 1);
      try {
        const TParsedCommand parsed = ParseCommand(line);
        if (parsed.Help) Print(kCommandHelp);
        if (parsed.Quit) FStopReason = "quit";
        FPending.insert(FPending.end(), parsed.Documents.begin(), parsed.Documents.end());
      } catch (const std::invalid_argument& e) {
        Print(std::string("error: ") + e.what(), stderr);
      }
    }
  }

  void LanternviewEnded() {
    const std::optional<int> exitCode = FSession->Lanternview().WaitExit(0ms);
    if (FSession->DestroySent()) {
      FStopReason = "lanternview quit after destroy";
    } else {
      Print("lanternview-host: lanternview exited early with code " + std::to_string(exitCode.value_or(-1)), stderr);
      FResult = 1;
      FStopReason = "lanternview exited";
    }
  }

  void Finish() {
    const bool wasRunning = FSession->Lanternview().Running();
    // Commands given before the stop still go out before "Destroy".
    const auto exitTimeout = std::chrono::milliseconds(static_cast<int64_t>(FOptions.ExitTimeout * 1000));
    const TSessionEnd end =
        FSession->End(10s, exitTimeout, wasRunning ? FPending : std::vector<std::string>{}, PrintSendError);
    if (end.Killed) {
      Print("lanternview-host: lanternview did not quit within " + SecondsText(FOptions.ExitTimeout) + "; killing it",
            stderr);
      FResult = 1;
    }
    FSink.Finish();
    PrintSummary(end, wasRunning ? end.Unsent : FPending.size());
  }

  void PrintSummary(const TSessionEnd& AEnd, size_t AUnsent) {
    const THostStats stats = FSession->Server().Stats(false);
    const double seconds = std::chrono::duration<double>(TClock::now() - FStart).count();
    char timing[64];
    std::snprintf(timing, sizeof timing, " in %.1f s, %.1f frames/s", seconds,
                  static_cast<double>(FSink.Pictures()) / seconds);
    Print("summary: stopped (" + FStopReason + "); " + std::to_string(FSink.Pictures()) + " frames, " +
          Megabytes(stats.FrameBytes) + timing + "; " + std::to_string(stats.EmptyFrames) + " empty and " +
          std::to_string(FSink.Invalid()) + " invalid frames; " + std::to_string(stats.ConsoleMessages) +
          " console messages; links: draw " + std::to_string(stats.DrawLinks) + ", command " +
          std::to_string(stats.CommandLinks) + ", console " + std::to_string(stats.ConsoleLinks) + ", unknown " +
          std::to_string(stats.UnknownLinks) + "; lanternview exit code " +
          (AEnd.ExitCode ? std::to_string(*AEnd.ExitCode) : std::string("unknown")));
    if (AUnsent) Print(std::to_string(AUnsent) + " commands were never sent", stderr);
    if (!stats.DrawError.empty()) Print("draw link: " + stats.DrawError, stderr);
  }

  const TCliOptions& FOptions;
  TFrameSink FSink;
  std::optional<THostSession> FSession;
  std::vector<std::string> FPending;
  int FSignalFd = -1;
  int FWakeFd = -1;
  bool FStdinOpen = true;
  std::string FStdinBuffer;
  int FResult = 0;
  std::string FStopReason;
  TClock::time_point FStart;
  TClock::time_point FNextProgress;
  size_t FProgressFrames = 0;
};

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
    return TCliRun(options).Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lanternview-host: %s\n", e.what());
    return 1;
  }
}
