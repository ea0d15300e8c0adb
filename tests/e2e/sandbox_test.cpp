// The page's renderers stay in the browser's sandbox whoever starts lanternview: as root, the
// browser runs under an unprivileged user, as its sandbox refuses root, and still reads root's
// private local pages. Where that user cannot reach the profile, the engine renders all the same
// without the sandbox and says why.
#include <grp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "e2e/engine_harness.h"
#include "e2e/host_harness.h"

namespace lv::e2e {
namespace {

constexpr long kSeccompFilter = 2;  // /proc/<pid>/status "Seccomp:": 0 none, 1 strict, 2 a filter
constexpr uint64_t kReadSearch = uint64_t{1} << 2;  // CAP_DAC_READ_SEARCH

// A capability set of /proc/<pid>/status ("CapEff", "CapAmb", ...), which it writes in hex.
std::optional<uint64_t> Capabilities(pid_t APid, const std::string& AName) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(AName + ":")) return std::stoull(line.substr(AName.size() + 1), nullptr, 16);
  return std::nullopt;
}

// The browser's renderers among the processes below APid.
std::vector<pid_t> RenderersBelow(pid_t APid) {
  std::vector<pid_t> renderers;
  // The browser's children rewrite their command line as one blank-separated string.
  for (pid_t pid : Descendants(APid))
    if ((CommandOf(pid) + " ").find(" --type=renderer ") != std::string::npos) renderers.push_back(pid);
  return renderers;
}

std::string DescribeProcesses(pid_t APid) {
  std::string text;
  for (pid_t pid : Descendants(APid)) text += std::to_string(pid) + " " + CommandOf(pid).substr(0, 120) + "\n";
  return text;
}

// Every one of the process's user ids (real, effective, saved, file system) is AUid.
::testing::AssertionResult RunsAs(pid_t APid, uid_t AUid) {
  const std::vector<long> ids = StatusNumbers(APid, "Uid");
  if (ids.size() != 4) return ::testing::AssertionFailure() << "no Uid line for " << APid;
  for (long id : ids)
    if (id != static_cast<long>(AUid))
      return ::testing::AssertionFailure() << APid << " has user ids " << ids[0] << " " << ids[1] << " " << ids[2]
                                           << " " << ids[3] << ", not " << AUid;
  return ::testing::AssertionSuccess();
}

// Whether an unprivileged user (nobody, where we are root) may make a user namespace here: the
// browser's sandbox needs one, and a machine may forbid it.
bool UserNamespacesForOthers() {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  }
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Sandbox : public THostHarness {
 protected:
  void SetUp() override {
    THostHarness::SetUp();
    if (!UserNamespacesForOthers()) GTEST_SKIP() << "this machine gives no user namespaces: no sandbox to test";
    // A copy in a folder every user may pass, which keeps its profile beside it: the build tree
    // may lie below a folder closed to the browser's user, where the browser runs without its
    // sandbox (the fallback's own test).
    ASSERT_EQ(::chmod(FFolder.String().c_str(), 0755), 0);
    std::filesystem::copy_file(LanternviewPath(), FFolder / "lanternview");
  }
  host::TLanternviewOptions CopyOptions() const {
    host::TLanternviewOptions options = DefaultOptions();
    options.Executable = (FFolder / "lanternview").string();
    return options;
  }

  test::TTempFolder FFolder{"lv-sandbox-exe", "/tmp"};
};

TEST_F(Sandbox, RenderersRunUnderAFilterAndNeverAsRoot) {
  StartLanternviewWith(CopyOptions());
  ASSERT_TRUE(WaitForLinks());
  ASSERT_TRUE(WaitForAnyFrame()) << "no picture from lanternview";
  const pid_t lanternview = Lanternview().Pid();
  std::vector<pid_t> renderers;
  ASSERT_TRUE(WaitUntil([&] { return !(renderers = RenderersBelow(lanternview)).empty(); }, kReactionTimeout))
      << DescribeProcesses(lanternview);
  // Nothing of the browser's own lies over the blank page: a switch it does not list (without
  // --no-sandbox to bring --test-type along) put a warning bar across its top.
  EXPECT_TRUE(WaitForFrame(
      [](const host::TFrame& AFrame) {
        for (int y = 0; y < 60; ++y)
          for (int x = 0; x < AFrame.Width(); x += 2)
            if (AFrame.Pixel(x, y).R != 255 || AFrame.Pixel(x, y).G != 255 || AFrame.Pixel(x, y).B != 255) return false;
        return true;
      },
      kReactionTimeout))
      << "the top of the blank page is not white";
  // As root the renderers take the browser's user, which is not ours; otherwise ours.
  const std::vector<long> browserIds = StatusNumbers(renderers.front(), "Uid");
  ASSERT_FALSE(browserIds.empty());
  const uid_t expected = ::geteuid() == 0 ? static_cast<uid_t>(browserIds.front()) : ::geteuid();
  if (::geteuid() == 0) {
    EXPECT_NE(expected, 0u) << DescribeProcesses(lanternview);
  }
  for (pid_t renderer : renderers) {
    EXPECT_EQ(StatusNumber(renderer, "Seccomp"), std::optional<long>(kSeccompFilter)) << CommandOf(renderer);
    EXPECT_TRUE(RunsAs(renderer, expected));
    // The capability the browser keeps as root never reaches the pages.
    EXPECT_EQ(Capabilities(renderer, "CapEff"), std::optional<uint64_t>(0)) << CommandOf(renderer);
  }
  // No process of the browser keeps root either: each could start renderers outside the sandbox.
  pid_t browser = 0;
  for (pid_t pid : Descendants(lanternview)) {
    if (CommandOf(pid).find("chromium") == std::string::npos) continue;
    EXPECT_TRUE(RunsAs(pid, expected)) << CommandOf(pid);
    const std::vector<std::string> args = ArgumentsOf(pid);
    if (std::find(args.begin(), args.end(), "--remote-debugging-pipe") != args.end()) browser = pid;
  }
  ASSERT_NE(browser, 0) << DescribeProcesses(lanternview);
  if (::geteuid() != 0) return;

  // What the browser was given, and no more: one capability, to read and search; its profile,
  // private to it. What it only reads stays ours: the log (its stderr), and the X server's cookie,
  // which it is not even told of (the server knows the user by its id).
  EXPECT_EQ(Capabilities(browser, "CapEff"), std::optional<uint64_t>(kReadSearch));
  EXPECT_EQ(Capabilities(browser, "CapPrm"), std::optional<uint64_t>(kReadSearch));
  EXPECT_EQ(EnvironmentOf(browser, "XAUTHORITY"), std::nullopt);
  const std::vector<long> groups = StatusNumbers(browser, "Gid");
  ASSERT_FALSE(groups.empty());
  auto argument = [](pid_t APid, const std::string& AName) {
    const std::vector<std::string> args = ArgumentsOf(APid);
    const auto at = std::find(args.begin(), args.end(), AName);
    return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
  };
  std::string cookie;
  for (pid_t pid : Descendants(lanternview))
    if (CommandOf(pid).find("Xvfb") != std::string::npos) cookie = argument(pid, "-auth");
  ASSERT_FALSE(cookie.empty()) << DescribeProcesses(lanternview);
  std::string profile;
  for (const std::string& arg : ArgumentsOf(browser))
    if (arg.starts_with("--user-data-dir=")) profile = arg.substr(std::string("--user-data-dir=").size());
  struct TCase {
    std::string Path;
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
  };
  const gid_t group = static_cast<gid_t>(groups.front());
  for (const TCase& c : {TCase{profile, expected, group, 0700},
                         TCase{std::filesystem::read_symlink("/proc/" + std::to_string(browser) + "/fd/2"), 0, 0, 0600},
                         TCase{cookie, 0, 0, 0600},
                         TCase{std::filesystem::path(cookie).parent_path().string(), 0, 0, 0700}}) {
    struct stat info {};
    ASSERT_EQ(::lstat(c.Path.c_str(), &info), 0) << c.Path;
    EXPECT_EQ(info.st_uid, c.Owner) << c.Path;
    EXPECT_EQ(info.st_gid, c.Group) << c.Path;
    EXPECT_EQ(info.st_mode & 07777, c.Mode) << c.Path;
  }
}

// Run as root, the browser still opens what root may read: a page in a folder private to root, with
// a private temporary folder (where the X server's cookie lies) around it all.
TEST_F(Sandbox, ARootPrivatePageIsDrawnBySandboxedRenderersWithAPrivateTempFolder) {
  test::TTempFolder temp("lv-sandbox-tmp"), pages("lv-sandbox-pages");
  ASSERT_EQ(::chmod(temp.String().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(pages.String().c_str(), 0700), 0);
  const std::string page = (pages / "private.html").string();
  std::ofstream(page) << "<html style='background:rgb(20,140,60)'><body><script>console.log('private page:' + "
                         "document.title)</script></body></html>";
  ASSERT_EQ(::chmod(page.c_str(), 0600), 0);
  host::TLanternviewOptions options = CopyOptions();
  options.SetEnvironment = {{"TMPDIR", temp.String()}};
  StartLanternviewWith(std::move(options));
  ASSERT_TRUE(WaitForAnyFrame()) << "no picture from lanternview";

  SendCommand(host::LoadWebUrlCommand("file://" + page));
  EXPECT_TRUE(WaitForConsoleStarting("private page:", 0, kReactionTimeout)) << "the page did not load";
  EXPECT_TRUE(WaitForFrame([](const host::TFrame& AFrame) { return AFrame.Filled({20, 140, 60}); }, kReactionTimeout))
      << "the page was never drawn";
  const pid_t lanternview = Lanternview().Pid();
  const std::vector<pid_t> renderers = RenderersBelow(lanternview);
  ASSERT_FALSE(renderers.empty()) << DescribeProcesses(lanternview);
  for (pid_t renderer : renderers) {
    EXPECT_EQ(StatusNumber(renderer, "Seccomp"), std::optional<long>(kSeccompFilter)) << CommandOf(renderer);
    if (::geteuid() == 0) {
      EXPECT_FALSE(RunsAs(renderer, 0)) << CommandOf(renderer);
    }
  }
}

class SandboxFallback : public TEngineHarness {};

TEST_F(SandboxFallback, AProfileTheUserCannotReachStillRendersAndTheLogSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs the browser as another user";
  // The harness's folder is private to root (0700): the user's capability passes it, but not the
  // browser's sandboxed processes, which drop it.
  ASSERT_TRUE(StartBrowser());
  std::vector<pid_t> renderers;
  ASSERT_TRUE(WaitUntil([&] { return !(renderers = RenderersBelow(::getpid())).empty(); }, kEventTimeout));
  EXPECT_TRUE(RunsAs(renderers.front(), 0));
  // The check fails after the profile was handed over: the root browser must still draw (the
  // first paint alone can be all black).
  ASSERT_TRUE(LoadPage("<div style='background:#00ff00;height:100vh'></div>"));
  EXPECT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_VIEW && p.Rgb(10, 10) == std::tuple(0, 255, 0); }))
      << "the page never drew";
  std::ifstream log(FSettings.LogFile);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("without its sandbox: nobody cannot reach " + FSettings.Cache + ": Permission denied"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace lv::e2e
