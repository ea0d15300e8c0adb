#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/startup.h"
#include "support/temp_folder.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one scope.
class TScopedEnv {
 public:
  TScopedEnv(const char* AName, std::optional<std::string> AValue) : FName(AName) {
    if (const char* old = std::getenv(AName)) FOld = old;
    if (AValue)
      ::setenv(AName, AValue->c_str(), 1);
    else
      ::unsetenv(AName);
  }
  ~TScopedEnv() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// The build tree keeps the log and profile beside the executable; an installed lanternview (a
// share/lanternview folder beside its bin/) never writes into bin/, even when it could.
TEST(EngineFilesFolder, BuildTreeBesideTheExecutableInstalledInTheUserCache) {
  const test::TTempFolder temp("lv-files");
  const fs::path& root = temp.Path();
  fs::create_directories(root / "build" / "bin");
  fs::create_directories(root / "prefix" / "bin");
  fs::create_directories(root / "prefix" / "share" / "lanternview");
  fs::create_directories(root / "home");

  struct TCase {
    std::string Folder;
    std::optional<std::string> Xdg;
    std::string Expected;
  };
  fs::create_directories(root / "system");
  const std::string cache = (root / "xdg").string();
  // Root's own cache would lie in its home, which the browser's user cannot pass.
  const std::string unset = ::geteuid() == 0 ? (root / "system" / "lanternview").string()
                                             : (root / "home" / ".cache" / "lanternview").string();
  const TCase cases[] = {
      {(root / "build" / "bin").string(), cache, (root / "build" / "bin").string()},
      {(root / "prefix" / "bin").string(), cache, cache + "/lanternview"},
      {(root / "prefix" / "bin").string(), std::nullopt, unset},
      {(root / "prefix" / "bin").string(), std::string(), unset},
      {(root / "missing" / "bin").string(), cache, cache + "/lanternview"},
  };
  const TScopedEnv home("HOME", (root / "home").string());
  for (const TCase& c : cases) {
    const TScopedEnv xdg("XDG_CACHE_HOME", c.Xdg);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(EngineFilesFolder(c.Folder, (root / "system").string()), c.Expected)
        << c.Folder << " XDG_CACHE_HOME=" << c.Xdg.value_or("(unset)");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a build tree is no failure: " << c.Folder;
  }
  // Without a system cache to write in, root keeps to its home as before.
  const TScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(EngineFilesFolder((root / "prefix" / "bin").string(), (root / "no-such-folder").string()),
            (root / "home" / ".cache" / "lanternview").string());
}

// A folder that cannot be looked at (here a link to itself) is taken for a build tree, and said.
TEST(EngineFilesFolder, AFolderThatCannotBeLookedAtIsSaid) {
  const test::TTempFolder temp("lv-files");
  fs::create_directory_symlink(temp / "loop", temp / "loop");
  const TScopedEnv xdg("XDG_CACHE_HOME", (temp / "xdg").string());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EngineFilesFolder((temp / "loop").string()), (temp / "xdg" / "lanternview").string());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("lanternview: cannot look at " + (temp / "loop").string())) << said;
}

}  // namespace
}  // namespace lv
