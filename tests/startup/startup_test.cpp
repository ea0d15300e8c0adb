// The whole program on the fake engine, each run in a child process of its own: a run that hangs
// must fail the test rather than the suite, and the program makes its own toolkit application.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {
namespace {

constexpr auto kRunLimit = std::chrono::seconds(30);

// The exit code of RunLanternview on a fake engine prepared by `prepare`; -1 when it did not end
// within the limit (it is killed then).
// `switches` follow -showSelf=0.
int RunOnFakeEngine(const std::function<void(TFakeEngine&)>& prepare, std::vector<std::string> switches = {}) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto engine = std::make_unique<TFakeEngine>();
    prepare(*engine);
    switches.insert(switches.begin(), {"lanternview", "-showSelf=0"});
    std::vector<char*> argv;
    for (std::string& s : switches) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::_exit(RunLanternview(static_cast<int>(switches.size()), argv.data(), std::move(engine)));
  }
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd ended{handle, POLLIN, 0};
  const int limitMs = static_cast<int>(std::chrono::milliseconds(kRunLimit).count());
  const bool hung = handle < 0 || ::poll(&ended, 1, limitMs) != 1;
  if (handle >= 0) ::close(handle);
  if (hung) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (hung) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct TStartCase {
  const char* Name;
  std::function<void(TFakeEngine&)> Prepare;
  int ExitCode;
};

void PrintTo(const TStartCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class Startup : public ::testing::TestWithParam<TStartCase> {};

TEST_P(Startup, EndsWithTheExitCodeOfWhatHappened) {
  EXPECT_EQ(RunOnFakeEngine(GetParam().Prepare), GetParam().ExitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    ::testing::Values(
        TStartCase{"StartRefused",
                   [](TFakeEngine& e) { e.StartResult = TError{TErrorCode::NotFound, "no browser"}; },
                   kExitEngineFailed},
        // The engine's thread can see the browser die before the window exists: the window must
        // still hear of it, or it waits for a browser that never comes.
        TStartCase{"LostDuringTheStart",
                   [](TFakeEngine& e) {
                     e.Ready = false;
                     e.DuringStart = [](const TEngineSettings& s) {
                       if (s.OnEngineLost) s.OnEngineLost("the browser process ended");
                     };
                   },
                   kExitEngineFailed},
        TStartCase{"StdExceptionDuringTheStart",
                   [](TFakeEngine& e) { e.DuringStart = [](const TEngineSettings&) { throw std::runtime_error("x"); }; },
                   kExitEngineFailed},
        TStartCase{"OtherExceptionDuringTheStart",
                   [](TFakeEngine& e) { e.DuringStart = [](const TEngineSettings&) { throw 42; }; },
                   kExitEngineFailed}),
    [](const ::testing::TestParamInfo<TStartCase>& AInfo) { return AInfo.param.Name; });

// The frame socket is made close-on-exec before the engine starts any process, so none inherits it.
TEST(StartupFrameSocket, IsCloseOnExecBeforeTheEngineStarts) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  constexpr int kInherited = 77;
  const int code = RunOnFakeEngine(
      [&](TFakeEngine& e) {
        e.DuringStart = [&](const TEngineSettings&) {
          if (!(::fcntl(pair[1], F_GETFD) & FD_CLOEXEC)) ::_exit(kInherited);
        };
        e.StartResult = TError{TErrorCode::NotFound, "no browser"};
      },
      {"-frameTransport=shm", "-frameSocket=" + std::to_string(pair[1])});
  EXPECT_EQ(code, kExitEngineFailed);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace lv
