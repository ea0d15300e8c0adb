// Running the browser as an unprivileged user when we are root: which user, what it is given,
// what is checked before, and that the child still dies with us.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/cef/real/browser_launch.h"
#include "platform/process/child_process.h"
#include "platform/process/run_as.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

class RunAsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lv-run-as-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FFolder = pattern;
  }
  void TearDown() override { fs::remove_all(FFolder); }

  // The unprivileged user, for tests that need root to hand things to it.
  bool NeedRootAndUser() {
    if (::geteuid() != 0) return false;
    const TResult<TUserIdentity> user = LookUpUnprivilegedUser(kUnprivilegedUser);
    if (user) FUser = user.Value();
    return static_cast<bool>(user);
  }

  static uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_uid;
  }

  std::string FFolder;
  TUserIdentity FUser;
};

TEST(UnprivilegedUser, OnlyAnExistingUserWithoutRootsIdsIsTaken) {
  struct TCase {
    const char* Name;
    bool Taken;
    const char* Error;
  };
  for (const TCase& c : {TCase{"nobody", true, ""}, TCase{"root", false, "has root's user or group id"},
                         TCase{"lv-no-such-user", false, "there is no user lv-no-such-user"}}) {
    const TResult<TUserIdentity> user = LookUpUnprivilegedUser(c.Name);
    EXPECT_EQ(static_cast<bool>(user), c.Taken) << c.Name;
    if (c.Taken) {
      EXPECT_NE(user.Value().Uid, 0u);
      EXPECT_NE(user.Value().Gid, 0u);
      EXPECT_EQ(user.Value().Name, c.Name);
    } else {
      EXPECT_NE(user.Error().Message.find(c.Error), std::string::npos) << c.Name << ": " << user.Error();
    }
  }
}

// A link inside the tree, to a file or a folder outside it, is handed over itself; what it points
// to stays root's, and so does a folder kept out of the handing over.
TEST_F(RunAsFolder, AGivenTreeIsTheUsersAndNothingALinkPointsToIs) {
  if (!NeedRootAndUser()) GTEST_SKIP() << "needs root";
  const std::string tree = FFolder + "/profile", outside = FFolder + "/outside";
  fs::create_directories(tree + "/Default/Cache");
  fs::create_directories(outside + "/folder");
  fs::create_directories(tree + "/runtime/inner");
  std::ofstream(tree + "/Default/Cache/data") << "x";
  std::ofstream(tree + "/Default/Preferences") << "{}";
  std::ofstream(outside + "/file") << "secret";
  std::ofstream(outside + "/folder/inner") << "secret";
  fs::create_symlink(outside + "/file", tree + "/Default/link-to-file");
  fs::create_directory_symlink(outside + "/folder", tree + "/link-to-folder");

  const TResult<> given = GiveTreeTo(tree, FUser, {tree + "/runtime"});
  ASSERT_TRUE(given) << given.Error();
  for (const std::string& path : {tree, tree + "/Default", tree + "/Default/Cache", tree + "/Default/Cache/data",
                                  tree + "/Default/Preferences", tree + "/Default/link-to-file", tree + "/link-to-folder"})
    EXPECT_EQ(OwnerOf(path), FUser.Uid) << path;
  for (const std::string& path : {outside + "/file", outside + "/folder", outside + "/folder/inner", tree + "/runtime",
                                  tree + "/runtime/inner"})
    EXPECT_EQ(OwnerOf(path), 0u) << path;

  // A link in the place of the tree itself is not followed either.
  fs::create_directory_symlink(outside + "/folder", FFolder + "/profile-link");
  EXPECT_FALSE(GiveTreeTo(FFolder + "/profile-link", FUser));
  EXPECT_EQ(OwnerOf(outside + "/folder"), 0u);
}

// The check runs as the user, with the capability it keeps: root's own access says nothing about
// the user's, and the user's without the capability would refuse what the browser reaches.
TEST_F(RunAsFolder, TheProbeNamesWhatTheUserCannotReach) {
  if (!NeedRootAndUser()) GTEST_SKIP() << "needs root";
  const std::string open = FFolder + "/open", closed = FFolder + "/closed";
  fs::create_directories(open + "/profile");
  fs::create_directories(closed + "/profile");
  ::chmod(FFolder.c_str(), 0755);
  ::chmod(open.c_str(), 0755);
  ::chmod(closed.c_str(), 0700);
  const std::string rootsProgram = closed + "/program";
  std::ofstream(rootsProgram) << "#!/bin/sh\n";
  ::chmod(rootsProgram.c_str(), 0700);
  ASSERT_TRUE(GiveTreeTo(open + "/profile", FUser));
  ASSERT_TRUE(GiveTreeTo(closed + "/profile", FUser));
  struct TCase {
    std::vector<TAccessNeed> Needs;
    const char* Error;  // empty: the user reaches everything
  };
  const TCase cases[] = {
      {{{"/bin/sh", X_OK}, {open + "/profile", R_OK | W_OK | X_OK}}, ""},
      // Through a folder of root's alone, by the capability; and root's files read.
      {{{"/bin/sh", X_OK}, {closed + "/profile", R_OK | W_OK | X_OK}, {rootsProgram, R_OK}}, ""},
      // Not without it.
      {{{open + "/profile", R_OK | W_OK | X_OK, true}, {closed + "/profile", X_OK, true}}, "nobody cannot reach "},
      // The capability neither writes nor runs.
      {{{open, W_OK}}, "nobody cannot reach "},
      {{{closed, W_OK}}, "nobody cannot reach "},
      {{{rootsProgram, X_OK}}, "nobody cannot reach "},
  };
  for (const TCase& c : cases) {
    const TResult<> reached = ProbeAsUser(FUser, c.Needs);
    EXPECT_EQ(static_cast<bool>(reached), std::string(c.Error).empty()) << c.Needs.back().Path;
    if (!reached) {
      EXPECT_EQ(reached.Error().Message, c.Error + c.Needs.back().Path + ": Permission denied");
    }
  }
}

// The browser's temporary folders are the user's, and a runs folder that another user made first
// in the shared temporary folder is refused rather than taken over.
TEST_F(RunAsFolder, TheBrowsersFoldersAreTheUsersAndAForeignRunsFolderIsRefused) {
  if (!NeedRootAndUser()) GTEST_SKIP() << "needs root";
  const std::string profile = FFolder + "/profile";
  const TBrowserFolders folders = BrowserFoldersOf(profile, ::getpid(), FUser.Uid);
  ASSERT_TRUE(PrepareBrowserFolders(folders, FUser));
  const std::string profileRuns = fs::path(folders.Temp).parent_path().string();
  for (const std::string& folder : {folders.Home, folders.Home + "/.config", folders.Temp, profileRuns})
    EXPECT_EQ(OwnerOf(folder), FUser.Uid) << folder;
  // A later run without the user (it fell back) takes the profile's runs folder back.
  const TBrowserFolders fallback = BrowserFoldersOf(profile, ::getpid());
  ASSERT_TRUE(PrepareBrowserFolders(fallback));
  EXPECT_EQ(OwnerOf(profileRuns), 0u);

  const std::string runs = FFolder + "/runs-of-another";
  fs::create_directories(runs);
  ASSERT_EQ(::chown(runs.c_str(), FUser.Uid + 1, FUser.Gid), 0);
  ::chmod(runs.c_str(), 0700);
  const TBrowserFolders foreign{FFolder + "/long-profile/home", runs + "/1-1"};
  const TResult<> refused = PrepareBrowserFolders(foreign, FUser);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.Error().Message.find("not a private folder of this user"), std::string::npos) << refused.Error();
  EXPECT_EQ(OwnerOf(runs), FUser.Uid + 1);
}

// The child takes the user's ids and its group alone, and one capability, which survives its exec:
// it reads root's private file but writes nowhere it could not before. It still dies with the
// thread that started it: a change of user clears the death signal, so it must be set after.
TEST_F(RunAsFolder, AChildRunAsTheUserTakesItsIdsAndStillDiesWithItsSpawner) {
  if (!NeedRootAndUser()) GTEST_SKIP() << "needs root";
  ::chmod(FFolder.c_str(), 0700);
  const std::string secret = FFolder + "/secret";
  std::ofstream(secret) << "root's own";
  ::chmod(secret.c_str(), 0600);
  TSpawnOptions options;
  options.Path = "/bin/sh";
  options.Args = {"-c", "{ echo $(id -u) $(id -g) $(id -G); grep -E '^Cap(Prm|Eff|Amb)' /proc/$$/status | tr -s '\\t' ' ';"
                        " cat " + secret + "; echo; (: >" + FFolder + "/made) 2>/dev/null || echo no write; } >&3;"
                        " exec sleep 60 3>&-"};
  options.Env = EnvironmentWith({}, {});
  options.RunAs = FUser;
  TChildProcess child;
  std::string ids;
  TResult<> spawned = TError{TErrorCode::SpawnFailed, "no pipe"};
  // The spawning thread ends once the child has told its ids.
  std::thread([&] {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    options.Fds = {{report[1], 3}};
    spawned = child.Spawn(options);
    ::close(report[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) ids.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
  }).join();
  ASSERT_TRUE(spawned) << spawned.Error();
  const std::string uid = std::to_string(FUser.Uid), gid = std::to_string(FUser.Gid);
  EXPECT_EQ(ids, uid + " " + gid + " " + gid + "\nCapPrm: 0000000000000004\nCapEff: 0000000000000004\n"
                 "CapAmb: 0000000000000004\nroot's own\nno write\n");
  EXPECT_FALSE(fs::exists(FFolder + "/made"));
  EXPECT_TRUE(child.WaitExit(5000)) << "outlived the thread that spawned it";
  EXPECT_EQ(child.DescribeStatus(), "was killed by signal 9");
}

}  // namespace
}  // namespace lv
