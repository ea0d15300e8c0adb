#pragma once
// One run of lanternview-host: starts lanternview under a host session, sends the commands, saves
// the frames and stops on a limit, a signal, "quit" or lanternview's end.
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/cli_frame_sink.h"
#include "host/cli_options.h"
#include "host/host_session.h"

namespace lv::host {

// One run of the CLI: the session, the commands still to send, and the reason to stop.
class TCliRun {
 public:
  explicit TCliRun(const TCliOptions& AOptions);
  ~TCliRun();
  TCliRun(const TCliRun&) = delete;
  TCliRun& operator=(const TCliRun&) = delete;

  int Run();

 private:
  void Release();
  bool Start();

  // Until its first picture lanternview has no browser yet, and the browser's commands would be
  // dropped.
  void SendPendingWhenReady(const THostStats& AStats);

  bool ReachedALimit(const THostStats& AStats, double AElapsed);

  void ReportProgress(const THostStats& AStats);

  void WaitForEvents();

  void ReadSignal();

  void ReadStdin();

  void LanternviewEnded();

  void Finish();

  void PrintSummary(const TSessionEnd& AEnd, size_t AUnsent);

  const TCliOptions& FOptions;
  TFrameSink FSink;
  std::optional<THostSession> FSession;
  std::vector<std::string> FPending;
  sigset_t FOldSignalMask{};
  int FSignalFd = -1;
  int FWakeFd = -1;
  bool FStdinOpen = true;
  std::string FStdinBuffer;
  int FResult = 0;
  std::string FStopReason;
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::time_point FNextProgress;
  size_t FProgressFrames = 0;
};

}  // namespace lv::host
