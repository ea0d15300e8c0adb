#pragma once
// Child processes: fork+exec with the fd set-up the engine needs, pidfd waits with deadlines and
// an orderly terminate-then-kill. Linux only (pidfd_open, PR_SET_PDEATHSIG).
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/process/run_as.h"

namespace lv {

// A pidfd on any process, ours or not: it turns readable when the process ends. The parent
// watchdog uses it on a process it did not start.
class TProcessHandle {
 public:
  TProcessHandle() = default;
  ~TProcessHandle();
  TProcessHandle(TProcessHandle&& other) noexcept;
  TProcessHandle& operator=(TProcessHandle&& other) noexcept;
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;

  // False (errno kept) when the process does not exist or pidfds are not supported.
  bool Open(pid_t pid);
  void Close();
  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  pid_t Pid() const { return FPid; }
  // True once the process has ended, waiting at most timeoutMs (0 = just look, -1 = forever).
  bool WaitExit(int timeoutMs) const;

 private:
  int FFd = -1;
  pid_t FPid = -1;
};

struct TSpawnOptions {
  std::string Path;                // executable, no PATH search
  std::vector<std::string> Args;   // argv[1..]
  std::vector<std::string> Env;    // the whole environment, "NAME=value"
  // (fd in this process, fd number in the child); everything else is closed in the child.
  std::vector<std::pair<int, int>> Fds;
  std::string OutputFile;          // stdout and stderr, appended; empty = /dev/null
  bool EmptyOutputFile = false;    // emptied first
  bool NewProcessGroup = false;
  bool DieWithParent = true;       // SIGKILL when the thread that spawned it ends
  // The user the child runs as (its only group that user's own, CAP_DAC_READ_SEARCH its only
  // capability: `SwitchToUser`), in the root folder; none keeps ours.
  std::optional<TUserIdentity> RunAs;
};

// The environment of this process with some names removed and others set.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& remove,
                                         const std::vector<std::string>& set);

// A child we started. Kill and reaping may come from different threads: a reaped pid is never
// signalled again (the number may belong to someone else by then).
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Spawns from the calling thread: with DieWithParent, that thread must outlive the child.
  TResult<> Spawn(const TSpawnOptions& options);

  bool Running() const;
  pid_t Pid() const {
    std::lock_guard lock(FMutex);
    return FPid;
  }
  int PidFd() const { return FHandle.Fd(); }
  bool HasOwnGroup() const {
    std::lock_guard lock(FMutex);
    return FOwnGroup;
  }

  // Waits up to timeoutMs for the child to end, then reaps it. True when it has ended.
  bool WaitExit(int timeoutMs);
  // Waits like WaitExit but leaves the child unreaped, so its group can still be signalled.
  bool WaitEnded(int timeoutMs) const;
  // The raw wait status once reaped.
  std::optional<int> Status() const;
  // "exited with status 3" / "was killed by signal 9"
  std::string DescribeStatus() const;

  // Sends a signal to the child, or to its whole group when it has one. False once reaped.
  bool Signal(int signalNumber);
  // SIGTERM, up to graceMs for it to end, then SIGKILL (group too) and reap.
  void Terminate(int graceMs);
  // SIGKILL to the child (and its group), then reap.
  void Kill();

 private:
  // Takes the forked child on; `execError` is its errno when exec failed.
  TResult<> Adopt(pid_t pid, bool ownGroup, std::optional<int> execError, const std::string& path);
  bool ReapLocked(int timeoutMs, std::unique_lock<std::mutex>& lock);

  mutable std::mutex FMutex;
  pid_t FPid = -1;
  bool FOwnGroup = false;
  bool FReaped = false;
  int FStatus = 0;
  TProcessHandle FHandle;
};

// Status text for a raw wait status.
std::string DescribeWaitStatus(int status);

}  // namespace lv
