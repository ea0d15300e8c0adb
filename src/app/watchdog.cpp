#include "app/watchdog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/process/child_process.h"

namespace lv {
namespace {

// Each wait is bounded so a stop request is seen even if the stop descriptor could not be made.
constexpr int kWaitSliceMs = 500;

// Taken before main runs: the process that started us, whatever becomes of it later.
const pid_t gStartingParent = ::getppid();

// Once the process that started us has ended we are someone else's child: its id can no longer be
// opened, or names another process by now.
bool StartingParentGone(uint32_t pid) {
  return gStartingParent > 1 && pid == static_cast<uint32_t>(gStartingParent) && ::getppid() != gStartingParent;
}

class TPidFdProcess final : public IWaitableProcess {
 public:
  explicit TPidFdProcess(TProcessHandle handle) : FHandle(std::move(handle)) {}
  int Fd() const override { return FHandle.Fd(); }
  bool Ended() const override { return FHandle.WaitExit(0); }

 private:
  TProcessHandle FHandle;
};

// Without pidfds: ask whether the pid still exists. A reused pid can fool this; it is the fallback.
class TPolledProcess final : public IWaitableProcess {
 public:
  explicit TPolledProcess(pid_t pid) : FPid(pid) {}
  int Fd() const override { return -1; }
  bool Ended() const override { return ::kill(FPid, 0) != 0 && errno == ESRCH; }

 private:
  pid_t FPid;
};

std::mutex gHeldMutex;
uint32_t gHeldPid = 0;
std::unique_ptr<IWaitableProcess> gHeld;

}  // namespace

void HoldParentFromStart(uint32_t pid) {
  std::unique_ptr<IWaitableProcess> process = OpenParentProcess(pid);
  std::lock_guard lock(gHeldMutex);
  gHeldPid = process ? pid : 0;
  gHeld = std::move(process);
}

std::unique_ptr<IWaitableProcess> OpenHeldParent(uint32_t pid) {
  {
    std::lock_guard lock(gHeldMutex);
    if (gHeld && gHeldPid == pid) {
      gHeldPid = 0;
      return std::move(gHeld);
    }
  }
  return OpenParentProcess(pid);
}

std::unique_ptr<IWaitableProcess> OpenParentProcess(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  TProcessHandle handle;
  if (handle.Open(static_cast<pid_t>(pid))) return std::make_unique<TPidFdProcess>(std::move(handle));
  if (errno != ENOSYS) return nullptr;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return nullptr;
  return std::make_unique<TPolledProcess>(static_cast<pid_t>(pid));
}

TSuicideOrphan::TSuicideOrphan(uint32_t ASuicideExitCode, TProcessOpener AOpen, TExit AExit, TParentGone AParentGone)
    : fSuicideExitCode(ASuicideExitCode),
      FOpen(std::move(AOpen)),
      FExit(std::move(AExit)),
      FParentGone(std::move(AParentGone)) {}

TSuicideOrphan::~TSuicideOrphan() {
  if (fSuicideThread.joinable()) {
    FStop = true;
    const uint64_t one = 1;
    if (::write(FStopFd, &one, sizeof one) < 0) {
      // The thread still sees the stop within one wait slice.
    }
    fSuicideThread.join();
  }
  if (FStopFd >= 0) ::close(FStopFd);
}

std::shared_ptr<ISuicideOrphan> TSuicideOrphan::setUpTheBomb(uint32_t AParentID) {
  std::shared_ptr<ISuicideOrphan> self = shared_from_this();
  if (AParentID == 0 || fSuicideThread.joinable()) return self;
  std::unique_ptr<IWaitableProcess> parent = FOpen(AParentID);
  // Asked after the open: a parent that ends from here on is seen by the watch, and an id that
  // was reused before the open does not count as our parent.
  if (FParentGone && FParentGone(AParentID)) {
    FExit(static_cast<int>(fSuicideExitCode));
    return self;
  }
  if (!parent) {
    std::fprintf(stderr,
                 "lanternview: -parentID=%u names no process that can be watched; only \"Destroy\", the window "
                 "or a signal ends this run\n",
                 AParentID);
    return self;
  }
  FStopFd = ::eventfd(0, EFD_CLOEXEC);
  fSuicideThread = std::thread([this, p = std::move(parent)]() mutable { Execute(std::move(p)); });
  return self;
}

void TSuicideOrphan::Execute(std::unique_ptr<IWaitableProcess> parent) {
  bool saidPollFailed = false;
  try {
    for (;;) {
      pollfd fds[2] = {{parent->Fd(), POLLIN, 0}, {FStopFd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, kWaitSliceMs);
      if (ready < 0 && errno != EINTR) {
        // Ending the watch would leave an orphan behind: try again a slice later.
        if (!saidPollFailed) {
          std::fprintf(stderr, "lanternview: the parent watch cannot wait (%s); it tries again every %d ms\n",
                       std::strerror(errno), kWaitSliceMs);
          saidPollFailed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
      }
      // The parent first: if it ended while we were being stopped, the process still ends.
      if ((ready > 0 && fds[0].revents != 0) || parent->Ended()) {
        FExit(static_cast<int>(fSuicideExitCode));
        return;
      }
      if (FStop) return;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lanternview: the parent watch stopped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "lanternview: the parent watch stopped\n");
  }
}

std::shared_ptr<ISuicideOrphan> CreateSuicideOrphan(uint32_t ASuicideExitCode) {
  return std::make_shared<TSuicideOrphan>(ASuicideExitCode, OpenHeldParent, [](int code) { ::_exit(code); },
                                          StartingParentGone);
}

}  // namespace lv
