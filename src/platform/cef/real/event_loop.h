#pragma once
// The engine thread's loop: tasks posted from any thread (an eventfd wakes the wait), timers, and
// a table of descriptors watched with poll.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace lv {

class TEventLoop {
 public:
  using TTask = std::function<void()>;

  // A descriptor to watch. `Fd` is asked before every wait: -1 leaves it out this turn, so a
  // watch follows state (a pipe written only while output is pending) without re-registering.
  struct TWatch {
    std::function<int()> Fd;
    short Events = 0;
    TTask OnReady;
  };

  TEventLoop() = default;
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Creates the wake-up descriptor; tasks posted before this run once Run starts.
  TResult<> Open();
  void Close();

  // any thread
  void Post(TTask task);
  // Ends Run after the current turn's work; safe before Run too.
  void Stop();

  // loop thread (or before Run)
  void After(int milliseconds, TTask task);
  void Watch(TWatch watch);
  // Called once a turn after the tasks; returns the longest wait it allows (-1 = no limit).
  void SetBeforeWait(std::function<int()> hook) { FBeforeWait = std::move(hook); }
  // Turns until Stop; fails only when poll itself failed.
  TResult<> Run();

 private:
  void RunTasks();
  void RunDueTimers();
  int WaitLimit();

  int FWake = -1;
  std::atomic<bool> FStopped{false};
  std::mutex FTaskMutex;
  std::vector<TTask> FTasks;
  // Keyed by due time; equal times keep their order of arrival.
  std::multimap<int64_t, TTask> FTimers;
  std::vector<TWatch> FWatches;
  std::function<int()> FBeforeWait;
};

}  // namespace lv
