/*
 * Runs one thread's work in turns: posted tasks first, then a poll over the wake descriptor and
 * the watches, then ready watches and due timers. Post and Stop write to the wake descriptor so
 * that a waiting poll returns. Only the task list is under the mutex; timers and watches have no
 * lock and belong to the loop's thread.
 */
#include "platform/cef/real/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process/posix_basics.h"

namespace lv {

namespace {

// A wait never runs longer than this, so a clock oddity cannot park the loop for good.
constexpr int64_t kLongestWaitMs = 60000;

}  // namespace

TEventLoop::~TEventLoop() { Close(); }

TResult<> TEventLoop::Open() {
  if (FWake >= 0) return {};
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWake < 0) return TError{TErrorCode::SystemFailed, "no eventfd"};
  return {};
}

void TEventLoop::Close() { CloseFd(FWake); }

void TEventLoop::Post(TTask task) {
  {
    // The lock ends before the wake-up write. Without a wake descriptor the task just stays
    // queued, and Run takes it before its first wait.
    std::lock_guard lock(FTaskMutex);
    FTasks.push_back(std::move(task));
  }
  if (FWake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWake, &one, sizeof one);
  }
}

void TEventLoop::Stop() {
  FStopped = true;
  if (FWake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWake, &one, sizeof one);
  }
}

void TEventLoop::After(int milliseconds, TTask task) {
  FTimers.emplace(SteadyNowMs() + milliseconds, std::move(task));
}

void TEventLoop::Watch(TWatch watch) { FWatches.push_back(std::move(watch)); }

TResult<> TEventLoop::Run() {
  std::vector<pollfd> fds;
  std::vector<size_t> owners;
  while (!FStopped) {
    RunTasks();
    // A task may have called Stop: this turn then ends without polling, watches or timers.
    if (FStopped) break;
    const int limit = WaitLimit();
    fds.assign(1, pollfd{FWake, POLLIN, 0});
    owners.clear();
    for (size_t i = 0; i < FWatches.size(); ++i) {
      if (const int fd = FWatches[i].Fd(); fd >= 0) {
        fds.push_back({fd, FWatches[i].Events, 0});
        owners.push_back(i);
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), limit);
    // A signal's EINTR is no failure: the turn goes on to its timers.
    if (ready < 0 && errno != EINTR) return TError{TErrorCode::SystemFailed, std::string("poll: ") + std::strerror(errno)};
    if (ready > 0) {
      // Reading sets the counter back to zero; left unread, it would make every later poll return
      // at once.
      if (fds[0].revents) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(FWake, &count, sizeof count);
      }
      // Slot 0 is the wake descriptor, so fds[i] belongs to watch owners[i - 1].
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents) FWatches[owners[i - 1]].OnReady();
    }
    RunDueTimers();
  }
  return {};
}

void TEventLoop::RunTasks() {
  std::vector<TTask> tasks;
  {
    std::lock_guard lock(FTaskMutex);
    // Swapped out so that tasks run unlocked and may call Post themselves; what they post runs
    // next turn.
    tasks.swap(FTasks);
  }
  for (auto& task : tasks) task();
}

int TEventLoop::WaitLimit() {
  int limit = FBeforeWait ? FBeforeWait() : -1;
  if (!FTimers.empty()) {
    const int64_t untilFirst = FTimers.begin()->first - SteadyNowMs();
    // An overdue timer gives 0. With a hook limit of 500 and a timer due in 120, the wait is 120;
    // with no timer, the hook's limit stands uncapped.
    const auto toFirst = static_cast<int>(std::clamp<int64_t>(untilFirst, 0, kLongestWaitMs));
    if (limit < 0 || toFirst < limit) limit = toFirst;
  }
  return limit;
}

void TEventLoop::RunDueTimers() {
  // The due ones are taken out first: a timer set by one of them waits for a later turn.
  const int64_t now = SteadyNowMs();
  std::vector<TTask> due;
  const auto end = FTimers.upper_bound(now);
  for (auto it = FTimers.begin(); it != end; ++it) due.push_back(std::move(it->second));
  FTimers.erase(FTimers.begin(), end);
  for (auto& task : due) task();
}

}  // namespace lv
