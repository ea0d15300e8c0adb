// Who can reach lanternview and its engine: no TCP listener anywhere in its process tree, an X
// server that only our cookie (or, run as root, the browser's own user) opens, a profile only the
// browser's user can read, and command sizes that end cleanly at either limit (the host link's
// 64 MiB, then the DevTools pipe's 100 MiB).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/host_harness.h"
#include "e2e/proc_info.h"
#include "e2e/x_access.h"
#include "hostlink/command_link.h"
#include "platform/cef/devtools/pipe_framing.h"

namespace lv::e2e {
namespace {

class Access : public THostHarness {
 protected:
  // Starts lanternview and waits until the browser has drawn a page, so its helper processes
  // (renderer, network service) exist.
  void StartAndDrawAPage() {
    ASSERT_NO_FATAL_FAILURE(StartUntilFirstFrame());
    SendCommand(host::LoadWebUrlCommand("data:text/html,<body style='background:rgb(10,20,30)'>"));
    ASSERT_TRUE(WaitForFrame([](const host::TFrame& f) { return f.Pixel(5, 5) == host::TRgb{10, 20, 30}; }));
  }

  std::vector<pid_t> Tree() {
    std::vector<pid_t> tree = Descendants(Lanternview().Pid());
    tree.insert(tree.begin(), Lanternview().Pid());
    return tree;
  }

  // The first process of the tree whose arguments hold AWord.
  std::optional<pid_t> FindInTree(const std::string& AWord) {
    for (pid_t pid : Tree()) {
      const auto args = ArgumentsOf(pid);
      if (std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.find(AWord) != std::string::npos; }))
        return pid;
    }
    return std::nullopt;
  }

  std::string FlagValue(pid_t APid, const std::string& AFlag) {
    const auto args = ArgumentsOf(APid);
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == AFlag && i + 1 < args.size()) return args[i + 1];
      if (args[i].starts_with(AFlag + "=")) return args[i].substr(AFlag.size() + 1);
    }
    return {};
  }

  // "pid (command)" of every process in APids holding a listening TCP socket.
  static std::vector<std::string> Listeners(const std::vector<pid_t>& APids) {
    std::vector<std::string> found;
    for (pid_t pid : APids) {
      const std::set<uint64_t> listening = ListeningTcpInodes(pid);
      for (uint64_t inode : SocketInodes(pid))
        if (listening.contains(inode)) found.push_back(std::to_string(pid) + " (" + CommandOf(pid) + ")");
    }
    return found;
  }
};

TEST_F(Access, NoProcessOfLanternviewListensOnTcp) {
  // The method sees a listener where there is one: the test's own host listens.
  ASSERT_EQ(Listeners({::getpid()}).size(), 1u);
  ASSERT_NO_FATAL_FAILURE(StartAndDrawAPage());
  const std::vector<pid_t> tree = Tree();
  ASSERT_GE(tree.size(), 3u) << "lanternview, Xvfb and the browser at least";
  EXPECT_EQ(Listeners(tree), std::vector<std::string>{});
}

TEST_F(Access, OnlyOurCookieOpensThePrivateDisplay) {
  ASSERT_NO_FATAL_FAILURE(StartAndDrawAPage());
  const std::optional<pid_t> xvfb = FindInTree("Xvfb");
  const std::optional<pid_t> browser = FindInTree("--remote-debugging-pipe");
  ASSERT_TRUE(xvfb && browser);
  EXPECT_EQ(FlagValue(*xvfb, "-nolisten"), "tcp");
  const std::string cookieFile = FlagValue(*xvfb, "-auth");
  ASSERT_FALSE(cookieFile.empty());

  struct stat file {}, folder {};
  ASSERT_EQ(::stat(cookieFile.c_str(), &file), 0) << cookieFile;
  ASSERT_EQ(::stat(std::filesystem::path(cookieFile).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_uid, ::geteuid());
  EXPECT_EQ(folder.st_uid, ::geteuid());

  const std::optional<std::string> display = EnvironmentOf(*browser, "DISPLAY");
  ASSERT_TRUE(display && display->starts_with(":")) << "the browser's DISPLAY";
  // A browser of our own user gets the cookie; one of another user (lanternview run as root) none,
  // as the server lets that user in by its id.
  const std::vector<long> browserIds = StatusNumbers(*browser, "Uid"), browserGroups = StatusNumbers(*browser, "Gid");
  ASSERT_FALSE(browserIds.empty() || browserGroups.empty());
  const auto browserUid = static_cast<uid_t>(browserIds.front());
  const auto browserGid = static_cast<gid_t>(browserGroups.front());
  const bool browserIsOurs = browserUid == ::geteuid();
  EXPECT_EQ(EnvironmentOf(*browser, "XAUTHORITY"),
            browserIsOurs ? std::optional<std::string>(cookieFile) : std::nullopt);
  const std::string wrongCookieFile = (std::filesystem::path(::testing::TempDir()) /
                                       ("lv_wrong_cookie_" + std::to_string(::getpid()))).string();
  ASSERT_TRUE(WriteAuthFile(wrongCookieFile, *display, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  const struct {
    const char* name;
    std::string authFile;
    bool opens;
  } cases[] = {
      {"no cookie", "/dev/null", false},
      {"a wrong cookie", wrongCookieFile, false},
      {"lanternview's cookie", cookieFile, true},
  };
  for (const auto& c : cases) EXPECT_EQ(CanOpenDisplay(*display, c.authFile), c.opens) << c.name;
  std::filesystem::remove(wrongCookieFile);
  if (browserIsOurs) return;
  // By id: the browser's user without a cookie, and no other user.
  EXPECT_TRUE(CanOpenDisplayAs(browserUid, browserGid, *display, "/dev/null")) << "the browser's user";
  EXPECT_FALSE(CanOpenDisplayAs(browserUid - 1, browserGid, *display, "/dev/null")) << "another user";
}

TEST_F(Access, TheProfileFolderIsTheBrowsersUsersAlone) {
  ASSERT_NO_FATAL_FAILURE(StartAndDrawAPage());
  const std::optional<pid_t> browser = FindInTree("--remote-debugging-pipe");
  ASSERT_TRUE(browser);
  const std::string profile = FlagValue(*browser, "--user-data-dir");
  ASSERT_FALSE(profile.empty());
  struct stat info {};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0) << profile;
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u) << profile;
  // Ours, or, run as root, the browser's user's: it writes there.
  const std::vector<long> browserIds = StatusNumbers(*browser, "Uid");
  ASSERT_FALSE(browserIds.empty());
  EXPECT_EQ(info.st_uid, static_cast<uid_t>(browserIds.front()));
}

// The limits a host meets, smallest first: one text in a command document holds at most
// 10,000,000 bytes (the XML parser's own limit), a message at most 64 MiB (the host link's).
// Either ends the command link, says why on stderr, and frames go on. The DevTools pipe's 100 MiB
// is out of reach: JSON escaping at most doubles a script's 10 MB.
TEST_F(Access, ACommandOverALimitClosesTheCommandLinkSayingWhyAndFramesGoOn) {
  static_assert(2 * 10'000'000 < kMaxPipeMessage && 10'000'000 < kMaxCommandBytes);
  std::string hugeScript = host::JavaScriptCommand(std::string(10'000'001, 'x'));
  const struct {
    const char* name;
    std::vector<uint8_t> payload;
    const char* why;  // in the stderr line
  } cases[] = {
      {"a script over the parser's text limit", {hugeScript.begin(), hugeScript.end()}, "malformed XML"},
      {"a message over the host link's limit", std::vector<uint8_t>(kMaxCommandBytes + 1, ' '), "exceeds the limit"},
  };
  hugeScript = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartUntilFirstFrame());
    SendCommand(host::LoadWebUrlCommand(kAnimatedPage));
    ASSERT_TRUE(WaitForFrame([](const host::TFrame& f) { return f.Pixel(0, 0).R != 255; }));
    try {
      Host().SendRaw(c.payload, kLinkTimeout);
    } catch (const TNetError&) {
      // lanternview may close the link before the whole message is written.
    }
    ASSERT_TRUE(WaitFor([](const host::THostStats& s) { return !s.CommandLinkOpen; }, kReactionTimeout))
        << "the command link stayed open";
    const std::string output = Lanternview().Output();
    EXPECT_NE(output.find("the command link closed"), std::string::npos) << output;
    EXPECT_NE(output.find(c.why), std::string::npos) << output;
    const size_t frames = Host().Stats(false).Frames;
    EXPECT_TRUE(WaitFor([&](const host::THostStats& s) { return s.Frames > frames + 2; }, kReactionTimeout));
    EXPECT_TRUE(Lanternview().Running());
  }
}

// The largest script a document carries reaches the page as one pipe message of twice its size
// (each backslash escaped), and the commands after it run.
TEST_F(Access, TheLargestScriptRunsAndTheNextCommandToo) {
  ASSERT_NO_FATAL_FAILURE(StartAndDrawAPage());
  const std::string comment = "/*" + std::string(9'999'000, '\\') + "*/";
  SendCommand(host::JavaScriptCommand(comment + "console.log('large ran')"));
  SendCommand(host::JavaScriptCommand("console.log('small ran')"));
  EXPECT_TRUE(WaitForConsole("large ran", kReactionTimeout));
  EXPECT_TRUE(WaitForConsole("small ran", kReactionTimeout));
  EXPECT_TRUE(Host().Stats(false).CommandLinkOpen);
}

}  // namespace
}  // namespace lv::e2e
