/*
 * Drives one run from start to summary in a loop that sends waiting commands, tests the limits,
 * reports progress, saves the latest picture and then sleeps in poll. The session's handlers pass
 * pictures to FSink and write to FWakeFd to end that sleep; signals, standard input and
 * lanternview's exit are polled as descriptors too. Whatever wants the run to end fills
 * FStopReason, and the loop stops once it is not empty. Finish then sends the commands left over,
 * ends the session and prints the summary. FResult, the exit code, turns to 1 on a missing draw
 * link, an early exit or a kill.
 */
#include "host/cli_run.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host/cli_commands.h"
#include "host/cli_output.h"

namespace lv::host {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Signals are read from a descriptor in the main loop; blocked before any thread exists so that
// every thread inherits the mask. The mask before is kept for the end of the run.
int BlockStopSignals(sigset_t& AOldMask) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, &AOldMask);
  // A write to a connection whose peer has gone then fails with EPIPE instead of ending the whole
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

// The -1 marks the descriptor as closed, so a second call does nothing and cannot close a number
// that has since been reused.
void CloseFd(int& AFd) {
  if (AFd >= 0) ::close(AFd);
  AFd = -1;
}

void PrintSendError(const std::string& AWhat) { Print("cannot send command: " + AWhat, stderr); }

// Looks for lanternview beside the running program: for /opt/lv/lanternview-host the result is
// /opt/lv/lanternview. If the link cannot be read, the bare name is returned.
std::string DefaultLanternview() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("lanternview") : (self.parent_path() / "lanternview").string();
}

// Adds 1 to the eventfd counter, which makes it readable and ends the poll in WaitForEvents.
// Several wakes before the next read merge into one, so a wake means "look again" and carries no
// count.
void Wake(int AEventFd) {
  const uint64_t one = 1;
  while (::write(AEventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Keeps a reference to the options, so they must outlive the run; the documents are copied into
// FPending, which later grows with the commands typed on standard input.
TCliRun::TCliRun(const TCliOptions& AOptions)
    : FOptions(AOptions), FSink(AOptions.Out, AOptions.KeepAll, AOptions.PngAll), FPending(AOptions.Documents) {
  FSignalFd = BlockStopSignals(FOldSignalMask);
  FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FSignalFd < 0 || FWakeFd < 0) {
    // The text is built before Release, whose calls may change errno. Release has to be called
    // here because a constructor that throws gets no destructor call.
    const std::string error = std::string("signalfd/eventfd: ") + std::strerror(errno);
    Release();
    throw std::runtime_error(error);
  }
}

TCliRun::~TCliRun() {
  // The session and its threads end first; then nothing reads the descriptors or needs the mask.
  FSession.reset();
  Release();
}

void TCliRun::Release() {
  CloseFd(FSignalFd);
  CloseFd(FWakeFd);
  pthread_sigmask(SIG_SETMASK, &FOldSignalMask, nullptr);
}

int TCliRun::Run() {
  // Without a started session there is nothing to finish or summarise, so Finish is skipped.
  if (!Start()) return 1;
  while (FStopReason.empty()) {
    // The console messages are left out of this copy, since it is taken on each turn and just the
    // counters are needed.
    const THostStats stats = FSession->Server().Stats(false);
    const double elapsed = std::chrono::duration<double>(TClock::now() - FStart).count();
    SendPendingWhenReady(stats);
    // Leaving here skips the wait, which could otherwise hold a finished run until the next event
    // or deadline.
    if (ReachedALimit(stats, elapsed)) break;
    ReportProgress(stats);
    FSink.WriteLatestIfDue();
    WaitForEvents();
  }
  Finish();
  return FResult;
}

// Builds the handlers and process options and starts the session. The handlers use FSink and
// FWakeFd, which exist before the session and outlive it, so a picture may arrive while emplace is
// still running. A TProcessError becomes a message and false; other exceptions pass to the caller.
bool TCliRun::Start() {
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
  process.SharedMemoryFrames = FOptions.SharedMemory;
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
  // ReportProgress relies on FNextProgress being exactly one second after the start of the
  // interval it measures.
  FNextProgress = FStart + 1s;
  return true;
}

void TCliRun::SendPendingWhenReady(const THostStats& AStats) {
  if (!AStats.CommandLinkOpen || FSink.Pictures() == 0) return;
  // The list is emptied whatever the outcome, so a command that fails here is reported and not
  // tried again on the next turn.
  FSession->SendAll(FPending, 1s, PrintSendError);
  FPending.clear();
}

// Tests the frame count first, then the time, then the connection, so the first of these that
// holds gives the reason. The count may pass the limit between two turns, hence >= and not ==.
// DrawLinks counts links ever made, so a link that opened and closed again does not trigger the
// timeout.
bool TCliRun::ReachedALimit(const THostStats& AStats, double AElapsed) {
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

void TCliRun::ReportProgress(const THostStats& AStats) {
  const auto now = TClock::now();
  if (FOptions.Quiet || now < FNextProgress) return;
  const size_t frames = FSink.Pictures();
  if (frames != FProgressFrames) {
    // FNextProgress is the last report plus 1 s, so this is the real time since that report. With
    // the last report at 10.0 s and now at 11.2 s it gives 11.2 - 11.0 + 1 = 1.2 s, and 30 new
    // frames make 25.0 frames/s.
    const double interval = std::chrono::duration<double>(now - FNextProgress + 1s).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(frames - FProgressFrames) / interval);
    Print("progress: " + std::to_string(frames) + " frames, " + rate + " frames/s, " +
          Megabytes(AStats.FrameBytes) + ", last " + FSink.LastSize());
  }
  // The interval restarts even when no new frame came and nothing was printed, so a quiet spell
  // does not lower the next rate.
  FProgressFrames = frames;
  FNextProgress = now + 1s;
}

// Sleeps until the earliest deadline or the first readable descriptor, then handles each one that
// is ready. After EINTR the revents fields are still zero, so nothing is handled and the loop
// simply turns again.
void TCliRun::WaitForEvents() {
  auto wakeAt = FNextProgress;
  if (const auto due = FSink.LatestDue()) wakeAt = std::min(wakeAt, *due);
  if (FOptions.Seconds)
    wakeAt = std::min(wakeAt, FStart + std::chrono::duration_cast<TClock::duration>(
                                           std::chrono::duration<double>(*FOptions.Seconds)));
  // The cast drops the fraction, so 1 is added below to avoid waking just before the deadline:
  // 12.7 ms becomes 12, then 13. A deadline already past is clamped to 0 and waits 1 ms.
  const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - TClock::now()).count();
  // poll ignores a negative descriptor, which takes standard input out of the set once it has
  // ended; otherwise its end would wake each poll at once.
  pollfd fds[4] = {{FSignalFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}, {FSession->Lanternview().ExitFd(), POLLIN, 0},
                   {FStdinOpen ? 0 : -1, POLLIN, 0}};
  if (::poll(fds, 4, static_cast<int>(std::max<int64_t>(0, waitMs) + 1)) < 0 && errno != EINTR)
    throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  if (fds[0].revents & POLLIN) ReadSignal();
  if (fds[1].revents & POLLIN) {
    // Reading resets the counter to zero; without it the descriptor would stay readable and the
    // loop would spin.
    uint64_t count;
    while (::read(FWakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  // Input comes before the exit, so commands that arrived together with it are still counted as
  // unsent, and lanternview's end has the last word on FStopReason.
  if (fds[3].revents & (POLLIN | POLLHUP)) ReadStdin();
  if (fds[2].revents & POLLIN) LanternviewEnded();
}

void TCliRun::ReadSignal() {
  signalfd_siginfo info{};
  if (::read(FSignalFd, &info, sizeof info) > 0)
    FStopReason = std::string("signal ") + strsignal(static_cast<int>(info.ssi_signo));
}

// Does one read and handles the complete lines in the buffer; a partial line stays for the next
// read. At the end of input the rest counts as a line too, so "a\nb" yields "a" and then "b".
// Lines after "quit" are still parsed, and Finish sends their commands. A bad line is reported and
// skipped.
void TCliRun::ReadStdin() {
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

// An exit after "Destroy" was sent is the expected end and leaves FResult alone; any other exit
// makes the run fail. The code shows as -1 when none can be had without waiting.
void TCliRun::LanternviewEnded() {
  const std::optional<int> exitCode = FSession->Lanternview().WaitExit(0ms);
  if (FSession->DestroySent()) {
    FStopReason = "lanternview quit after destroy";
  } else {
    Print("lanternview-host: lanternview exited early with code " + std::to_string(exitCode.value_or(-1)), stderr);
    FResult = 1;
    FStopReason = "lanternview exited";
  }
}

void TCliRun::Finish() {
  // Asked before End, which may change the answer. If lanternview has already gone, no commands
  // are handed over and the whole of FPending counts as unsent.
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

void TCliRun::PrintSummary(const TSessionEnd& AEnd, size_t AUnsent) {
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
  if (FOptions.SharedMemory) {
    // Which way the pictures came; the summary above counts them whichever it was.
    const size_t drawn = stats.Frames - stats.SharedFrames;
    Print("transport: " + std::to_string(stats.SharedFrames) + " frames in shared memory (" +
          std::to_string(stats.Rings) + " rings), " + std::to_string(drawn) + " on the draw link" +
          (stats.FrameSocketError.empty() ? std::string() : "; the frame socket was given up: " + stats.FrameSocketError));
  }
  if (AUnsent) Print(std::to_string(AUnsent) + " commands were never sent", stderr);
  if (!stats.DrawError.empty()) Print("draw link: " + stats.DrawError, stderr);
}

}  // namespace lv::host
