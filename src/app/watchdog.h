#pragma once
// The parent-process watchdog: when the process that started us ends, this process ends at once
// with the watchdog's exit code, so a host that dies never leaves a renderer behind.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace lv {

// What the watchdog waits on; the real one is a pidfd, tests hand in a fake.
class IWaitableProcess {
 public:
  virtual ~IWaitableProcess() = default;
  // Readable when the process has ended; -1 when the process can only be polled.
  virtual int Fd() const = 0;
  // Looks without waiting: the process has ended.
  virtual bool Ended() const = 0;
};

// Opens the process for waiting: a pidfd, which a reused pid cannot fool, or where pidfds are
// missing a handle that polls for the pid. Null when the process does not exist.
using TProcessOpener = std::function<std::unique_ptr<IWaitableProcess>(uint32_t pid)>;
std::unique_ptr<IWaitableProcess> OpenParentProcess(uint32_t pid);

// Opens the process at once and keeps it for the watch, which is armed only once the engine has
// started (seconds later): a parent that ends meanwhile is still seen to have ended, where opening
// it then would find no such process. Called first thing in the program; 0 holds nothing.
void HoldParentFromStart(uint32_t pid);
// The process held from the start if it is `pid`'s (taken once), else OpenParentProcess(pid).
std::unique_ptr<IWaitableProcess> OpenHeldParent(uint32_t pid);

class ISuicideOrphan {
 public:
  virtual ~ISuicideOrphan() = default;
  // Arms the watchdog on AParentID and returns it; 0 leaves it unarmed, and so does a process
  // that cannot be opened, with a line on stderr. When AParentID is the process that started us
  // and it has already ended, the process ends at once instead, as it would have had the watch
  // begun earlier.
  virtual std::shared_ptr<ISuicideOrphan> setUpTheBomb(uint32_t AParentID) = 0;
  virtual bool Armed() const = 0;
};

class TSuicideOrphan final : public ISuicideOrphan, public std::enable_shared_from_this<TSuicideOrphan> {
 public:
  using TExit = std::function<void(int exitCode)>;
  // True when `pid` names the process that started us and that process has ended.
  using TParentGone = std::function<bool(uint32_t pid)>;

  TSuicideOrphan(uint32_t ASuicideExitCode, TProcessOpener AOpen, TExit AExit, TParentGone AParentGone = {});
  // Stops the watch: at once, unless the parent ended first, which still ends the process.
  ~TSuicideOrphan() override;

  std::shared_ptr<ISuicideOrphan> setUpTheBomb(uint32_t AParentID) override;
  bool Armed() const override { return fSuicideThread.joinable(); }

 private:
  void Execute(std::unique_ptr<IWaitableProcess> parent);

  uint32_t fSuicideExitCode;
  TProcessOpener FOpen;
  TExit FExit;
  TParentGone FParentGone;
  int FStopFd = -1;
  std::atomic<bool> FStop{false};
  std::thread fSuicideThread;
};

// The watchdog of this program: exit code 1, the process held from the start, _exit.
std::shared_ptr<ISuicideOrphan> CreateSuicideOrphan(uint32_t ASuicideExitCode);

}  // namespace lv
