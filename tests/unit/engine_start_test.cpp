// A real engine whose start fails halfway leaves nothing behind, without a browser or X server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cef/real/real_engine.h"
#include "support/temp_folder.h"

namespace lv {
namespace {

// Open descriptors, pidfds left out: a reaped child's handle lives as long as its process object.
int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) != "anon_inode:[pidfd]") ++count;
  }
  return count;
}

TEST(RealEngineStart, AStepThatFailsUndoesTheStepsBeforeIt) {
  const test::TTempFolder temp("lv-start-test");
  const std::string folder = temp.String();
  // An X server that names a display nobody serves and stays: the server step succeeds, the
  // display step after it fails, and the rollback has to end this process.
  const std::string server = folder + "/Xvfb";
  {
    std::ofstream script(server);
    script << "#!/bin/sh\necho $$ > " << folder << "/server.pid\necho 9999 >&3\nexec sleep 60\n";
  }
  ASSERT_EQ(::chmod(server.c_str(), 0755), 0);

  const int before = OpenDescriptors();
  TEngineSettings settings;
  settings.Cache = folder + "/profile";
  auto engine = CreateRealEngine(TEngineSearchPaths{"/bin/true", server});
  const auto started = engine->Start(settings);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.Error().Code, TErrorCode::DisplayFailed);
  EXPECT_EQ(started.Error().Message.rfind("cannot start the engine: ", 0), 0u) << started.Error();

  pid_t pid = 0;
  ASSERT_TRUE(std::ifstream(folder + "/server.pid") >> pid) << "the fake server never ran";
  // Ended and reaped: no process of that number is left.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "the X server was left running";
  EXPECT_EQ(OpenDescriptors(), before) << "a descriptor of the failed start was left open";
  EXPECT_FALSE(engine->ContextInitialized());
  engine->Shutdown();  // after a failed start: nothing to do, and no hang
}

}  // namespace
}  // namespace lv
