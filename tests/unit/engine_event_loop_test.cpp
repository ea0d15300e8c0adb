// The real engine's loop and its start-up rollback, without a browser.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/real/event_loop.h"
#include "platform/cef/real/launch_steps.h"
#include "platform/process/posix_basics.h"
#include "support/result.h"

namespace lv {
namespace {

using namespace std::chrono_literals;

// Runs the loop on its own thread. A timer stops it after `kBackstopMs` in any case, so a loop
// that misses its wake-up ends the test with a failure instead of hanging it.
constexpr int kBackstopMs = 10000;

class EventLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::Ok(FLoop.Open()));
    FLoop.After(kBackstopMs, [this] {
      FBackstopFired = true;
      FLoop.Stop();
    });
  }
  void TearDown() override {
    if (FThread.joinable()) {
      FLoop.Stop();
      FThread.join();
    }
  }
  void StartLoop() {
    std::promise<void> turning;
    FLoop.Post([&turning] { turning.set_value(); });
    FThread = std::thread([this] {
      FLoopThread = std::this_thread::get_id();
      FRunResult = static_cast<bool>(FLoop.Run());
    });
    // Past the first turn's tasks: whatever comes next has to wake the wait.
    turning.get_future().wait();
  }
  // Joins the loop thread; false when only the backstop ended it.
  bool Finished() {
    FThread.join();
    return FRunResult && !FBackstopFired;
  }

  TEventLoop FLoop;
  std::thread FThread;
  std::thread::id FLoopThread;
  bool FRunResult = false;
  bool FBackstopFired = false;
};

TEST_F(EventLoop, ATaskPostedFromAnotherThreadWakesTheWaitAndRunsOnTheLoopThread) {
  StartLoop();
  std::thread::id ranOn;
  FLoop.Post([&] {
    ranOn = std::this_thread::get_id();
    FLoop.Stop();
  });
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ranOn, FLoopThread);
}

TEST_F(EventLoop, StopFromAnotherThreadEndsAnIdleRun) {
  StartLoop();
  FLoop.Stop();
  EXPECT_TRUE(Finished());
}

TEST_F(EventLoop, TimersFireByDueTimeNotEarlierAndEqualTimesInTheOrderSet) {
  std::vector<std::string> fired;
  std::vector<bool> early;
  const int64_t set = SteadyNowMs();
  auto timer = [&](int ms, std::string name) {
    FLoop.After(ms, [&, ms, name] {
      fired.push_back(name);
      early.push_back(SteadyNowMs() < set + ms);
    });
  };
  timer(60, "c");
  timer(20, "a");
  timer(40, "b1");
  timer(40, "b2");
  FLoop.After(80, [&] { FLoop.Stop(); });
  StartLoop();
  ASSERT_TRUE(Finished());
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b1", "b2", "c"}));
  EXPECT_EQ(early, std::vector<bool>(4, false));
}

TEST_F(EventLoop, AWatchRunsWhenItsFdTurnsReadableAndIsLeftOutWhileItGivesNoFd) {
  int wanted[2], ignored[2];
  ASSERT_EQ(::pipe(wanted), 0);
  ASSERT_EQ(::pipe(ignored), 0);
  // Readable from the start, but its watch gives no fd: its handler must never run.
  ASSERT_EQ(::write(ignored[1], "x", 1), 1);
  int ignoredRuns = 0;
  std::string read;
  FLoop.Watch({[&] { return -1; }, POLLIN, [&] { ++ignoredRuns; }});
  FLoop.Watch({[&] { return wanted[0]; }, POLLIN, [&] {
                 char c;
                 if (::read(wanted[0], &c, 1) == 1) read += c;
                 FLoop.Stop();
               }});
  StartLoop();
  std::thread writer([&] { ASSERT_EQ(::write(wanted[1], "y", 1), 1); });
  writer.join();
  EXPECT_TRUE(Finished());
  EXPECT_EQ(read, "y");
  EXPECT_EQ(ignoredRuns, 0);
  for (int fd : {wanted[0], wanted[1], ignored[0], ignored[1]}) ::close(fd);
}

TEST_F(EventLoop, TheBeforeWaitLimitShortensTheWait) {
  // Like X events already queued in the client library: the wait must not block on them.
  int turns = 0;
  FLoop.SetBeforeWait([&] {
    if (++turns == 3) FLoop.Stop();
    return 0;
  });
  StartLoop();
  EXPECT_TRUE(Finished());
  EXPECT_GE(turns, 3);
}

TEST(LaunchSteps, UndoWhatWasDoneNewestFirstUnlessKept) {
  struct TCase {
    const char* Name;
    int FailingStep;  // 0 = none
    bool Commit;
    bool ExplicitRollBack;
    std::vector<std::string> Log;
  };
  const TCase cases[] = {
      {"the middle step fails", 2, false, false, {"do 1", "do 2", "undo 1"}},
      {"the first step fails", 1, false, false, {"do 1"}},
      {"the last step fails", 3, false, false, {"do 1", "do 2", "do 3", "undo 2", "undo 1"}},
      {"all succeed and are kept", 0, true, false, {"do 1", "do 2", "do 3"}},
      {"all succeed, none kept", 0, false, false, {"do 1", "do 2", "do 3", "undo 3", "undo 2", "undo 1"}},
      {"rolled back, then destroyed", 0, false, true, {"do 1", "do 2", "do 3", "undo 3", "undo 2", "undo 1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> log;
    std::string error;
    bool failed = false;
    {
      TLaunchSteps steps;
      for (int n = 1; n <= 3; ++n) {
        const std::string name = std::to_string(n);
        steps.Then(
            [&, n, name]() -> TResult<> {
              log.push_back("do " + name);
              if (n != c.FailingStep) return {};
              return TError{TErrorCode::SpawnFailed, "step " + name + " failed"};
            },
            [&, name] { log.push_back("undo " + name); });
      }
      failed = steps.Failed();
      error = steps.Error().Message;
      if (c.Commit) steps.Commit();
      if (c.ExplicitRollBack) steps.RollBack();
    }
    EXPECT_EQ(log, c.Log);
    EXPECT_EQ(failed, c.FailingStep != 0);
    EXPECT_EQ(error, c.FailingStep ? "step " + std::to_string(c.FailingStep) + " failed" : "");
  }
}

}  // namespace
}  // namespace lv
