// lanternview-host's run: what it takes from the process it runs in, it gives back.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "host/cli_options.h"
#include "host/cli_run.h"

namespace lv::host {
namespace {

// The count includes the descriptor the iterator itself opens; it is there in both counts and
// cancels out.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(HostCli, ARunGivesBackItsDescriptorsAndTheSignalMask) {
  sigset_t before;
  // With no new mask given, the call only reads the current one.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  const int descriptors = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    TCliOptions options;
    options.Out = ::testing::TempDir() + "/lv-host-cli";
    // Made and destroyed on each pass, so the next run starts from what this one gave back and a
    // leak would add up.
    TCliRun run(options);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << "signal " << signal;
}

}  // namespace
}  // namespace lv::host
