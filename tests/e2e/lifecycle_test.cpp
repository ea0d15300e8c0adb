// How lanternview ends, and that no engine process or X server outlives it whichever way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "e2e/host_harness.h"
#include "e2e/x_window.h"
#include "platform/cef/x11/xvfb_server.h"
#include "support/result.h"
#include "support/wait.h"

namespace lv::e2e {
namespace {

using test::WaitUntil;

class Lifecycle : public THostHarness {
 protected:
  // Starts lanternview, waits for its first picture, and notes the processes below it: at least
  // the X server and the browser.
  void StartAndNoteEngine(host::TLanternviewOptions AOptions) {
    host::TLanternview& lanternview = StartLanternviewWith(std::move(AOptions));
    ASSERT_TRUE(WaitForLinks());
    ASSERT_TRUE(WaitForAnyFrame());
    FEngine = Descendants(lanternview.Pid());
    std::string commands;
    for (pid_t pid : FEngine) commands += CommandOf(pid) + "\n";
    ASSERT_NE(commands.find("Xvfb"), std::string::npos) << commands;
    ASSERT_NE(commands.find("chromium"), std::string::npos) << commands;
  }

  // Every process noted at the start has ended.
  void ExpectEngineGone() {
    for (pid_t pid : FEngine)
      EXPECT_TRUE(EndsWithin(pid, kProcessEndTimeout)) << "still running: " << pid << " " << CommandOf(pid);
  }

  std::vector<pid_t> FEngine;
};

TEST_F(Lifecycle, TheParentsEndEndsItWithExitCode1) {
  TFakeParent parent;
  host::TLanternviewOptions options = DefaultOptions();
  options.PassParentId = false;
  options.ExtraArgs = {"-parentID=" + std::to_string(parent.Pid())};
  StartAndNoteEngine(options);
  parent.End();
  EXPECT_EQ(Lanternview().WaitExit(kPromptExitTimeout), std::optional<int>(1));
  ExpectEngineGone();
}

// The watch is armed once the engine has started, seconds after lanternview's own start; a parent
// that ends in between must end it all the same.
TEST_F(Lifecycle, AParentThatEndsWhileTheEngineStartsEndsItWithExitCode1) {
  TFakeParent parent;
  host::TLanternviewOptions options = DefaultOptions();
  options.PassParentId = false;
  options.ExtraArgs = {"-parentID=" + std::to_string(parent.Pid())};
  host::TLanternview& lanternview = StartLanternviewWith(options);
  // Its X server runs: lanternview is past its first steps, and the browser is yet to come.
  ASSERT_TRUE(WaitUntil([&] { return !Descendants(lanternview.Pid()).empty(); }, kLinkTimeout));
  EXPECT_EQ(Host().Stats(false).DrawLinks, 0u) << "the engine started before the test could end the parent";
  parent.End();
  EXPECT_EQ(lanternview.WaitExit(kReactionTimeout), std::optional<int>(1)) << lanternview.Output();
}

TEST_F(Lifecycle, DestroyEndsItWithExitCode0) {
  StartAndNoteEngine(DefaultOptions());
  SendCommand(host::DestroyCommand());
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), std::optional<int>(0));
  ExpectEngineGone();
}

class LifecycleSignal : public Lifecycle, public ::testing::WithParamInterface<int> {};

TEST_P(LifecycleSignal, LeavesNothingBehind) {
  const int signal = GetParam();
  StartAndNoteEngine(DefaultOptions());
  ASSERT_EQ(::kill(Lanternview().Pid(), signal), 0);
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), std::optional<int>(-signal));
  ExpectEngineGone();
}

INSTANTIATE_TEST_SUITE_P(Signals, LifecycleSignal, ::testing::Values(SIGKILL, SIGTERM, SIGSEGV),
                         [](const ::testing::TestParamInfo<int>& signal) { return std::string(sigabbrev_np(signal.param)); });

TEST_F(Lifecycle, ClosingTheShownWindowRunsTheHandshake) {
  // An X server of the test's own, with a cookie as any desktop's has.
  TXvfbServer display;
  ASSERT_TRUE(test::Ok(display.Start("/usr/bin/Xvfb", 30000)));
  host::TLanternviewOptions options = DefaultOptions();
  options.ShowSelf = 1;
  options.SetEnvironment = {{"DISPLAY", display.DisplayName()}, {"XAUTHORITY", display.AuthFile()}};
  options.UnsetEnvironment = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
  StartAndNoteEngine(options);
  const std::string title = "Corvane 7: Chromium embedded framework (4_92)";
  // The window maps asynchronously; ask until one is there to ask.
  const auto deadline = std::chrono::steady_clock::now() + kLinkTimeout;
  while (!RequestClose(display.DisplayName(), display.AuthFile(), title)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no window titled " << title;
    ASSERT_TRUE(Lanternview().Running());
    std::this_thread::sleep_for(50ms);  // the interval between two looks, not a synchronisation
  }
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), std::optional<int>(0));
  ExpectEngineGone();
}

}  // namespace
}  // namespace lv::e2e
