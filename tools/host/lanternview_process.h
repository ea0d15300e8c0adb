#pragma once
// Starts lanternview as the host's child, the way a host does, and owns it until it is reaped.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lv::host {

class TProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TLanternviewOptions {
  std::string Executable;
  std::optional<int> DrawPort;  // nullopt: no -drawPort switch at all
  bool PassParentId = true;     // -parentID=<this process>
  std::optional<int> ShowSelf = 0;
  // Frames over shared memory: a socket pair is made, lanternview inherits one end (and no other
  // descriptor of ours) and is started with -frameTransport=shm -frameSocket=<its number>; the
  // host takes the other end with TakeFrameSocket.
  bool SharedMemoryFrames = false;
  std::vector<std::string> ExtraArgs;  // after the switches above
  std::vector<std::pair<std::string, std::string>> SetEnvironment;
  std::vector<std::string> UnsetEnvironment;
  std::string OutputPath;  // its stdout and stderr; empty: inherited
};

class TLanternview {
 public:
  // Throws TProcessError when the executable cannot be started.
  explicit TLanternview(TLanternviewOptions AOptions);
  TLanternview(const TLanternview&) = delete;
  TLanternview& operator=(const TLanternview&) = delete;
  // Kills what is left of it.
  ~TLanternview();

  pid_t Pid() const { return FPid; }
  const std::vector<std::string>& Argv() const { return FArgv; }
  // Readable once the process has ended; for callers that poll several sources.
  int ExitFd() const { return FPidFd; }
  // The host's end of the frame socket, which the caller then owns (-1: none, or taken already).
  int TakeFrameSocket();

  // The exit code, or minus the signal number when a signal ended it; nullopt when it still
  // runs after ATimeout. Reaps the process.
  std::optional<int> WaitExit(std::chrono::milliseconds ATimeout);
  bool Running() { return !WaitExit(std::chrono::milliseconds(0)).has_value(); }
  // SIGKILL to its whole process group (the engine's processes included), then reaps it.
  void Kill();
  // What it wrote to OutputPath so far.
  std::string Output() const;

 private:
  TLanternviewOptions FOptions;
  std::vector<std::string> FArgv;
  pid_t FPid = -1;
  int FPidFd = -1;
  int FFrameSocket = -1;
  std::optional<int> FExitCode;
};

}  // namespace lv::host
