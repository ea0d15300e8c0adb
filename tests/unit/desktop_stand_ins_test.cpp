// The desktop's programs as the browser finds them first on its PATH: it must hear that it handles
// every scheme itself, and nothing may be opened.
#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/cef/real/desktop_stand_ins.h"
#include "support/result.h"
#include "support/temp_folder.h"

namespace lv {
namespace {

// `Status` is the exit status, or -1 when the command could not be started or did not exit
// normally.
struct TRun {
  std::string Output;
  int Status;
};

// The shell looks the command up in the PATH set before it, so the order of folders in `path`
// decides which program runs. Single quotes hold the path, which therefore must not contain one.
TRun RunWithPath(const std::string& path, const std::string& command) {
  TRun run{{}, -1};
  FILE* pipe = ::popen(("PATH='" + path + "' " + command).c_str(), "r");
  if (!pipe) return run;
  char buffer[256];
  // Read to the end before pclose, which waits for the command: one still writing into a full pipe
  // would never end.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Output.append(buffer, got);
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(DesktopStandIns, TheBrowserHearsItHandlesEverySchemeAndNothingIsOpened) {
  const test::TTempFolder scratch("lv_desktop");
  // Neither "run" nor "desktop" exists yet, so the writer has to make the parent folder as well.
  const std::string folder = (scratch / "run" / "desktop").string();
  // Written again at every start, over the last run's.
  ASSERT_TRUE(test::Ok(WriteDesktopStandIns(folder)));
  ASSERT_TRUE(test::Ok(WriteDesktopStandIns(folder)));
  const std::string path = PathWithStandIns(folder, "/usr/bin:/bin");
  const struct {
    const char* Command;
    const char* Output;
    int Status;
  } cases[] = {
      {"xdg-settings check default-url-scheme-handler tel chromium.desktop", "yes\n", 0},
      {"xdg-settings check default-url-scheme-handler zoommtg chromium-browser.desktop", "yes\n", 0},
      {"xdg-settings get default-url-scheme-handler tel", "", 0},
      {"xdg-settings check default-web-browser chromium.desktop", "", 0},
      {"xdg-open tel:+4930123456", "", 1},
      {"xdg-email someone@example.com", "", 1},
  };
  // The check for a scheme handler says "yes" whatever the scheme or desktop file named. Other
  // settings questions succeed with no output, and the open and mail commands exit with 1.
  for (const auto& c : cases) {
    const TRun run = RunWithPath(path, c.Command);
    EXPECT_EQ(run.Output, c.Output) << c.Command;
    EXPECT_EQ(run.Status, c.Status) << c.Command;
  }
}

TEST(DesktopStandIns, ThePathKeepsWhatItInheritsBehindThem) {
  EXPECT_EQ(PathWithStandIns("/run/x/desktop", "/opt/bin:/usr/bin"), "/run/x/desktop:/opt/bin:/usr/bin");
  // A null and an empty PATH both fall back to the same default folders. The cast gives the list
  // one element type, which nullptr beside a string literal would not.
  for (const char* unset : {static_cast<const char*>(nullptr), ""})
    EXPECT_EQ(PathWithStandIns("/run/x/desktop", unset), "/run/x/desktop:/usr/local/bin:/usr/bin:/bin");
}

}  // namespace
}  // namespace lv
