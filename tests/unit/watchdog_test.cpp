#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <poll.h>
#include <sys/wait.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "app/watchdog.h"

namespace lv {
namespace {

using namespace std::chrono_literals;

// A parent whose end the test decides: an eventfd that turns readable.
class TFakeParent final : public IWaitableProcess {
 public:
  explicit TFakeParent(int fd) : FFd(fd) {}
  int Fd() const override { return FFd; }
  bool Ended() const override {
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int FFd;
};

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { FParentFd = ::eventfd(0, EFD_CLOEXEC); }
  void TearDown() override { ::close(FParentFd); }

  std::shared_ptr<TSuicideOrphan> Make() {
    return std::make_shared<TSuicideOrphan>(
        1,
        [this](uint32_t pid) -> std::unique_ptr<IWaitableProcess> {
          FOpened.push_back(pid);
          if (pid != 4242) return nullptr;  // no such process
          return std::make_unique<TFakeParent>(FParentFd);
        },
        [this](int code) { FExit.set_value(code); },
        [this](uint32_t pid) { return pid == FStartingParent && FStartingParentGone; });
  }
  void EndParent() {
    const uint64_t one = 1;
    ASSERT_EQ(::write(FParentFd, &one, sizeof one), 8);
  }

  int FParentFd = -1;
  uint32_t FStartingParent = 0;
  bool FStartingParentGone = false;
  std::vector<uint32_t> FOpened;
  std::promise<int> FExit;
};

TEST_F(WatchdogTest, ParentEndEndsTheProcessWithItsExitCode) {
  auto watchdog = Make()->setUpTheBomb(4242);
  EXPECT_TRUE(watchdog->Armed());
  auto exitCode = FExit.get_future();
  EXPECT_EQ(exitCode.wait_for(50ms), std::future_status::timeout);
  EndParent();
  ASSERT_EQ(exitCode.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(exitCode.get(), 1);
}

TEST_F(WatchdogTest, NothingToWatch) {
  // 0 asks for no watch and is never even opened; a process that cannot be opened is said.
  for (const auto& [pid, said] : {std::pair{0u, ""}, {777u, "lanternview: -parentID=777 names no process"}}) {
    ::testing::internal::CaptureStderr();
    auto watchdog = Make()->setUpTheBomb(pid);
    EXPECT_FALSE(watchdog->Armed()) << pid;
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText.substr(0, std::string(said).size()), said) << stderrText;
    if (pid == 0) {
      EXPECT_EQ(stderrText, "");
    }
  }
  EXPECT_EQ(FOpened, (std::vector<uint32_t>{777}));
}

TEST_F(WatchdogTest, ReleaseStopsTheWatchPromptly) {
  auto watchdog = Make()->setUpTheBomb(4242);
  const auto start = std::chrono::steady_clock::now();
  watchdog.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  EndParent();  // too late: nothing happens
  EXPECT_EQ(FExit.get_future().wait_for(0ms), std::future_status::timeout);
}

TEST_F(WatchdogTest, ParentEndingDuringTheStopStillFires) {
  auto watchdog = Make()->setUpTheBomb(4242);
  EndParent();
  watchdog.reset();
  auto exitCode = FExit.get_future();
  ASSERT_EQ(exitCode.wait_for(0ms), std::future_status::ready);
  EXPECT_EQ(exitCode.get(), 1);
}

TEST_F(WatchdogTest, AStartingParentThatEndedBeforeTheWatchEndsTheProcessAtOnce) {
  // Gone before it could be opened, or its id already reused by another process (which opens).
  for (const uint32_t pid : {777u, 4242u}) {
    SCOPED_TRACE(pid);
    FExit = {};
    FStartingParent = pid;
    FStartingParentGone = true;
    auto exitCode = FExit.get_future();
    auto watchdog = Make()->setUpTheBomb(pid);
    ASSERT_EQ(exitCode.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(exitCode.get(), 1);
    EXPECT_FALSE(watchdog->Armed());
  }
  // An id that is not the starting parent's is not watched; a living starting parent is.
  FExit = {};
  FStartingParent = 1234;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Make()->setUpTheBomb(777)->Armed());
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  FStartingParentGone = false;
  FStartingParent = 4242;
  EXPECT_TRUE(Make()->setUpTheBomb(4242)->Armed());
  EXPECT_EQ(FExit.get_future().wait_for(0ms), std::future_status::timeout);
}

TEST(ParentProcess, OpensRealProcesses) {
  EXPECT_NE(OpenParentProcess(static_cast<uint32_t>(::getpid())), nullptr);
  EXPECT_EQ(OpenParentProcess(0), nullptr);
  EXPECT_EQ(OpenParentProcess(0xFFFFFFFEu), nullptr);  // a negative switch value, as unsigned
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  auto process = OpenParentProcess(static_cast<uint32_t>(child));
  ASSERT_NE(process, nullptr);
  pollfd p{process->Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);  // readable once the child has ended
  EXPECT_TRUE(process->Ended());
  ::waitpid(child, nullptr, 0);
}

// The watch is armed seconds after the start; a parent that ended in between must still end us.
TEST(ParentProcess, AParentHeldFromTheStartThatEndsBeforeTheWatchStillEndsTheProcess) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto pid = static_cast<uint32_t>(child);
  HoldParentFromStart(pid);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::promise<int> exited;
  auto exitCode = exited.get_future();
  auto watchdog = std::make_shared<TSuicideOrphan>(1, OpenHeldParent, [&](int code) { exited.set_value(code); })
                      ->setUpTheBomb(pid);
  ASSERT_EQ(exitCode.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(exitCode.get(), 1);
  // Taken once: a later open finds the process gone.
  EXPECT_EQ(OpenHeldParent(pid), nullptr);
}

}  // namespace
}  // namespace lv
