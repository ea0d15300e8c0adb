// How the browser is found, started and given its profile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cef/devtools/profile_preferences.h"
#include "platform/cef/real/browser_launch.h"
#include "support/result.h"
#include "support/temp_folder.h"

namespace lv {
namespace {

// Compares whole entries, so "--disable-gpu-compositing" does not count as "--disable-gpu". The
// environment entries are looked up with it too.
bool Has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// A new fixture object is made for each test, so no test sees another's files.
class TempFolder : public ::testing::Test {
 protected:
  // Must be declared before FFolder: members are initialised in the order of declaration, and
  // FFolder reads its path from this one.
  test::TTempFolder FTemp{"lv-launch-test"};
  const std::string FFolder = FTemp.String();
};

// Each row checks the arguments its settings add or leave out, on top of a fixed list that must be
// there, and another that must not, whatever the settings.
TEST(BrowserArguments, FollowTheSettings) {
  struct TCase {
    const char* Name;
    // Handed in rather than asked of the system, so the sandbox rows give the same result whoever
    // runs the tests.
    bool Root;
    float Scale;
    std::string LogFile;
    // The default level and warnings both become --log-level=1, errors become 2, and verbose adds
    // --v=1. Disabling wins over a log file that is set: no logging argument is passed then.
    int Severity;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  const TCase cases[] = {
      {"plain user", false, 1.0f, "", LOGSEVERITY_DEFAULT, {"--test-type"}, {"--no-sandbox", "--enable-logging=stderr"}},
      {"root", true, 1.0f, "", LOGSEVERITY_DEFAULT, {"--no-sandbox", "--test-type"}, {}},
      {"scaled", false, 1.5f, "", LOGSEVERITY_DEFAULT, {"--force-device-scale-factor=1.5"}, {}},
      {"logging at the default level", false, 1.0f, "/l/x.log", LOGSEVERITY_DEFAULT,
       {"--enable-logging=stderr", "--log-level=1"}, {"--log-level=0", "--v=1"}},
      {"verbose", false, 1.0f, "/l/x.log", LOGSEVERITY_VERBOSE, {"--v=1"}, {}},
      {"warnings", false, 1.0f, "/l/x.log", LOGSEVERITY_WARNING, {"--log-level=1"}, {}},
      {"errors", false, 1.0f, "/l/x.log", LOGSEVERITY_ERROR, {"--log-level=2"}, {}},
      {"logging disabled", false, 1.0f, "/l/x.log", LOGSEVERITY_DISABLE, {}, {"--enable-logging=stderr"}},
  };
  for (const auto& c : cases) {
    TEngineSettings settings;
    settings.Cache = "/p/cache";
    settings.DeviceScaleFactor = c.Scale;
    settings.LogFile = c.LogFile;
    settings.LogSeverity = c.Severity;
    const auto args = BrowserArguments(settings, c.Root);
    // Adds the row's name to each failure below, since the messages there show only the argument.
    SCOPED_TRACE(c.Name);
    for (const char* always : {"--remote-debugging-pipe", "--user-data-dir=/p/cache", "--ozone-platform=x11",
                               "--window-size=734,490", "--window-position=0,0", "--no-first-run",
                               "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-gpu-compositing",
                               "--disable-blink-features=AutomationControlled", "--disable-crash-reporter",
                               "--disable-breakpad"})
      EXPECT_TRUE(Has(args, always)) << always;
    for (const auto& arg : c.Present) EXPECT_TRUE(Has(args, arg)) << arg;
    for (const auto& arg : c.Absent) EXPECT_FALSE(Has(args, arg)) << arg;
    // Never a TCP debugging port; scrollbars and the popup blocker stay; WebGL needs the GPU
    // process; sound plays; pages are not told they are driven.
    for (const auto& arg : args) {
      // Compared whole on purpose: a search for "--disable-gpu" as a part would also hit
      // --disable-gpu-compositing, which is required above.
      for (const char* never : {"--disable-gpu", "--mute-audio", "--enable-automation"}) EXPECT_NE(arg, never);
      // Searched as a part of the argument, because the port would follow the name in the same
      // string.
      EXPECT_EQ(arg.find("--remote-debugging-port"), std::string::npos);
      EXPECT_NE(arg, "--hide-scrollbars");
      EXPECT_NE(arg, "--disable-popup-blocking");
    }
    // rfind from position 0 is a test for a prefix. The page must also be the last argument, so an
    // argument appended after it fails here.
    EXPECT_EQ(args.back().rfind("--app=data:", 0), 0u) << "app mode needs a real page";
    // The output file follows the same rule as the logging arguments: empty if logging is disabled
    // or no log file is set, otherwise the path unchanged.
    EXPECT_EQ(BrowserOutputFile(settings), c.Severity == LOGSEVERITY_DISABLE ? "" : c.LogFile);
  }
}

// Candidates are tried in order, and an empty, missing, non-executable or directory entry is
// passed over. The folder is in the list because its own execute bit, which permits entering it,
// must not make it look like a program.
TEST_F(TempFolder, TheFirstExecutableCandidateWinsAndAMissOnesNamesThemAll) {
  const std::string plain = FFolder + "/plain", runnable = FFolder + "/runnable";
  // Created without execute permission, so it exists but cannot be started. The unnamed stream
  // closes at the end of the statement, which puts the content on disk at once.
  std::ofstream(plain) << "x";
  std::ofstream(runnable) << "#!/bin/sh\n";
  ::chmod(runnable.c_str(), 0755);
  EXPECT_EQ(FindExecutable({"", FFolder + "/none", plain, FFolder, runnable}), runnable);
  // With no usable candidate the result is an empty string, not the last path tried.
  EXPECT_EQ(FindExecutable({FFolder + "/none", plain}), "");
  // The empty candidate is left out of the message, so it does not begin with a blank name.
  EXPECT_EQ(DescribeMissing("Chromium", {"", "/a/chromium", "/usr/lib/chromium/chromium"}),
            "no Chromium at /a/chromium or /usr/lib/chromium/chromium");
}

// The flag of MergePreferences asks for PDF files to be opened externally. Our keys are set inside
// the existing sections, so neighbours such as net.other survive.
TEST(Preferences, OursAreMergedInAndEverythingElseIsKept) {
  const auto merged =
      nlohmann::json::parse(MergePreferences(R"({"net":{"other":1},"profile":{"name":"x"},"plugins":7})", true));
  EXPECT_EQ(merged["net"]["network_prediction_options"], 2);
  EXPECT_EQ(merged["net"]["other"], 1);
  EXPECT_EQ(merged["profile"]["name"], "x");
  // The input held the number 7 under "plugins"; where one of our sections must go, a value that
  // is no object is replaced.
  EXPECT_EQ(merged["plugins"]["always_open_pdf_externally"], true);

  // Text that does not parse counts as an empty profile, so a damaged file does not keep the
  // browser from getting our settings.
  const auto fresh = nlohmann::json::parse(MergePreferences("{broken", false));
  EXPECT_EQ(fresh["net"], nlohmann::json::parse(R"({"network_prediction_options":2})"));
  // Without the flag the section is not written at all, rather than written as false.
  EXPECT_FALSE(fresh.contains("plugins"));
}

// A zoom kept from an earlier run, per site or as the default, in the browser's place or the older
// one, is gone; the rest of those sections stays, and a profile so cleaned needs no second write.
TEST(Preferences, KeptZoomLevelsAreRemoved) {
  // The adjacent literals join into one JSON text. It holds both kinds of zoom in both sections,
  // each beside an unrelated key that has to survive.
  const std::string kept =
      R"({"partition":{"per_host_zoom_levels":{"x":{"127.0.0.1":{"last_modified":"13400000000000000",)"
      R"("zoom_level":1.0}}},"default_zoom_level":{"x":-1.0},"other":1},)"
      R"("profile":{"per_host_zoom_levels":{"example.org":0.5},"default_zoom_level":2.0,"name":"x"}})";
  const std::string merged = MergePreferences(kept, false);
  const auto prefs = nlohmann::json::parse(merged);
  EXPECT_FALSE(prefs["partition"].contains("per_host_zoom_levels"));
  EXPECT_FALSE(prefs["partition"].contains("default_zoom_level"));
  EXPECT_EQ(prefs["partition"]["other"], 1);
  EXPECT_FALSE(prefs["profile"].contains("per_host_zoom_levels"));
  EXPECT_FALSE(prefs["profile"].contains("default_zoom_level"));
  EXPECT_EQ(prefs["profile"]["name"], "x");
  // This check decides whether a profile needs writing, so it must also notice keys that should be
  // gone. It says no for the text with zoom levels and yes for the merged one; if it refused its
  // own merge, each start would write the file again.
  EXPECT_FALSE(PreferencesHoldOurs(kept, false));
  EXPECT_TRUE(PreferencesHoldOurs(merged, false));
}

// Whatever the profile held before, nothing that draws over the page or keeps what is typed stays on.
TEST(Preferences, PasswordsAutofillPrintingAndPromptsAreOff) {
  // The input holds the opposite of what we want, so merely filling in absent keys would not pass:
  // notifications go from 1 to 2, for example.
  const auto merged = nlohmann::json::parse(MergePreferences(
      R"({"credentials_enable_service":true,"autofill":{"profile_enabled":true,"other":3},)"
      R"("profile":{"password_manager_enabled":true,"default_content_setting_values":{"notifications":1,"images":1}},)"
      R"("printing":{"enabled":true}})",
      false));
  EXPECT_EQ(merged["credentials_enable_service"], false);
  EXPECT_EQ(merged["profile"]["password_manager_enabled"], false);
  EXPECT_EQ(merged["autofill"]["profile_enabled"], false);
  // This key is absent from the input, so it shows that a missing switch is added and not only an
  // existing one turned over.
  EXPECT_EQ(merged["autofill"]["credit_card_enabled"], false);
  EXPECT_EQ(merged["autofill"]["other"], 3);
  EXPECT_EQ(merged["printing"]["enabled"], false);
  const auto& settings = merged["profile"]["default_content_setting_values"];
  for (const char* blocked : {"notifications", "geolocation", "media_stream_mic", "media_stream_camera", "midi_sysex",
                              "clipboard", "usb_guard", "serial_guard", "hid_guard", "window_placement",
                              "local_fonts", "automatic_downloads"})
    EXPECT_EQ(settings[blocked], 2) << blocked;
  EXPECT_EQ(settings["images"], 1) << "settings of others are kept";
  EXPECT_EQ(merged["policy"]["url_blocklist"][0], "chrome://*") << "the browser's own pages are not navigated to";
  EXPECT_FALSE(merged["policy"]["url_allowlist"].empty());
  EXPECT_EQ(merged["custom_handlers"]["enabled"], false);
}

// The browser's home and temporary folders live under the profile; a killed run's temporary
// folder goes at the next start, a live one's stays.
TEST_F(TempFolder, TheBrowsersFoldersLieUnderTheProfileAndStaleRunsAreRemoved) {
  const std::string profile = FFolder + "/profile";
  // Names the two folders for a profile and a process id; PrepareBrowserFolders makes them later.
  const TBrowserFolders folders = BrowserFoldersOf(profile, ::getpid());
  EXPECT_EQ(folders.Home.rfind(profile + "/", 0), 0u);
  EXPECT_EQ(folders.Temp.rfind(profile + "/", 0), 0u);
  EXPECT_EQ(folders.Temp.find(std::to_string(::getpid())) != std::string::npos, true);
  // The same arguments give a different temporary folder on each call. A caller must therefore
  // keep one result and use it both for preparing the folders and for the environment, as this
  // test does.
  EXPECT_NE(BrowserFoldersOf(profile, ::getpid()).Temp, folders.Temp) << "each engine has its own";
  // Below a long profile path the browser's socket would not fit a socket address, and the browser
  // would stop at its start: the temporary folder then lies in the system's.
  const std::string deep = FFolder + "/" + std::string(80, 'd');
  // Only the temporary folder moves away for a long path; the home stays under the profile.
  const TBrowserFolders far = BrowserFoldersOf(deep, ::getpid());
  EXPECT_EQ(far.Home.rfind(deep + "/", 0), 0u);
  // A Linux socket address holds 108 bytes including the final zero, which leaves 107. The
  // browser's own suffix takes 45 of them, so the temporary folder's path may have at most 62.
  EXPECT_LE(far.Temp.size() + std::string_view("/org.chromium.Chromium.XXXXXX/SingletonSocket").size(), 107u)
      << far.Temp;

  const pid_t ended = ::fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test program.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  // Reaping matters: until then the ended child remains a zombie whose id still counts as an
  // existing process.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const TBrowserFolders stale = BrowserFoldersOf(profile, ended);
  // The parent stands for another running engine, being a live process other than ours.
  const TBrowserFolders live = BrowserFoldersOf(profile, ::getppid());
  ASSERT_TRUE(test::Ok(PrepareBrowserFolders(stale)));
  ASSERT_TRUE(test::Ok(PrepareBrowserFolders(live)));
  std::ofstream(stale.Temp + "/left") << "x";
  // Written before our own folders are prepared, which works because the home belongs to the
  // profile and not to one process: preparing the other two runs has already made it. It must
  // outlast the removal of old temporary folders.
  std::ofstream(folders.Home + "/.config/kept") << "x";

  ASSERT_TRUE(test::Ok(PrepareBrowserFolders(folders)));
  EXPECT_FALSE(std::filesystem::exists(stale.Temp));
  EXPECT_TRUE(std::filesystem::exists(live.Temp));
  EXPECT_TRUE(std::filesystem::exists(folders.Home + "/.config/kept"));
  for (const std::string& folder : {folders.Home, folders.Temp}) {
    struct stat info;
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: only the owner may enter.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }

  // Both the temporary and the runtime directory point to the folder of this run, while
  // configuration and cache go to the lasting home.
  const auto environment = BrowserFolderEnvironment(folders);
  for (const std::string& entry : {"HOME=" + folders.Home, "TMPDIR=" + folders.Temp,
                                   "XDG_CONFIG_HOME=" + folders.Home + "/.config",
                                   "XDG_CACHE_HOME=" + folders.Home + "/.cache", "XDG_RUNTIME_DIR=" + folders.Temp})
    EXPECT_TRUE(Has(environment, entry)) << entry;
}

// Prepares one profile again and again with changed settings or files, so each step starts from
// what the step before left on disk.
TEST_F(TempFolder, ThePreparedProfileIsPrivateAndHoldsThePreferences) {
  TEngineSettings settings;
  // Neither "deep" nor "profile" exists yet, so the missing parent folder has to be made as well.
  settings.Cache = FFolder + "/deep/profile";
  ASSERT_TRUE(test::Ok(PrepareProfile(settings)));
  struct stat info;
  ASSERT_EQ(::stat(settings.Cache.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::string text;
  ASSERT_TRUE(ReadFileText(settings.Cache + "/Default/Preferences", text));
  EXPECT_EQ(nlohmann::json::parse(text)["net"]["network_prediction_options"], 2);

  // The profile now exists with preferences in it, so this run shows that a newly wanted setting
  // is added to an existing file.
  settings.DisablePDFExtension = true;
  ASSERT_TRUE(test::Ok(PrepareProfile(settings)));
  ASSERT_TRUE(ReadFileText(settings.Cache + "/Default/Preferences", text));
  EXPECT_EQ(nlohmann::json::parse(text)["plugins"]["always_open_pdf_externally"], true);

  // The browser rewrites the file in its own format; holding our settings, it is left alone.
  // (Its own spacing and number format: ours would write 1.5e+16.)
  std::string browsers = nlohmann::json::parse(MergePreferences(R"({"net": {"x": 1.5e16}})", true)).dump(2);
  // The number keeps its value but not its spelling, so a needless rewrite would show in the text.
  // If the serialiser ever spelled it differently, find would fail and replace would throw instead
  // of letting the test pass without checking anything.
  browsers.replace(browsers.find("1.5e+16"), 7, "1.5e16");
  ASSERT_TRUE(test::Ok(WriteFileAtomically(settings.Cache + "/Default/Preferences", browsers, 0600)));
  ASSERT_TRUE(test::Ok(PrepareProfile(settings)));
  ASSERT_TRUE(ReadFileText(settings.Cache + "/Default/Preferences", text));
  // Compares the text and not the parsed values, since a rewrite would keep the values and change
  // only the format.
  EXPECT_EQ(text, browsers);
  settings.DisablePDFExtension = false;
  ASSERT_TRUE(test::Ok(PrepareProfile(settings)));
  ASSERT_TRUE(ReadFileText(settings.Cache + "/Default/Preferences", text));
  EXPECT_EQ(text, browsers) << "a setting we do not ask for is not taken away either";
  // The key is there with another value, so looking only for its presence would not be enough to
  // leave the file alone.
  const std::string withoutOurs = R"({"net":{"network_prediction_options":0}})";
  ASSERT_TRUE(test::Ok(WriteFileAtomically(settings.Cache + "/Default/Preferences", withoutOurs, 0600)));
  ASSERT_TRUE(test::Ok(PrepareProfile(settings)));
  ASSERT_TRUE(ReadFileText(settings.Cache + "/Default/Preferences", text));
  EXPECT_EQ(nlohmann::json::parse(text)["net"]["network_prediction_options"], 2);

  // A profile without a path is an error, not a request for some default place.
  settings.Cache.clear();
  EXPECT_FALSE(PrepareProfile(settings));
}

// The profile may belong to the browser's user, who could leave links where we write and read
// (the session's cookies, the preferences): neither follows one.
TEST_F(TempFolder, FilesAreNeverWrittenOrReadThroughALink) {
  // The new content first goes to the path with ".tmp" added and then takes the final name, so a
  // link could be waiting at either name.
  const std::string victim = FFolder + "/victim", path = FFolder + "/session-cookies.json";
  std::ofstream(victim) << "kept";
  std::filesystem::create_symlink(victim, path + ".tmp");
  std::string text;
  // The planted link does not make the write fail: it is replaced, the file it points to keeps its
  // content, and the temporary name is gone afterwards.
  ASSERT_TRUE(WriteFileAtomically(path, "[]", 0600));
  ASSERT_TRUE(ReadFileText(victim, text));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  std::filesystem::remove(path);
  // Now the final name is the link. Its target exists and is readable, so only the refusal to
  // follow links can make the read fail.
  std::filesystem::create_symlink(victim, path);
  EXPECT_FALSE(ReadFileText(path, text));
  // The variable still held "kept" from the earlier read, so this shows that a failed read empties
  // it instead of leaving old content for the caller.
  EXPECT_EQ(text, "");
}

// The lock is a symbolic link whose target is the text host-pid, not a real file. A holder is
// reported only if the host is ours, the rest is entirely a number and that process exists;
// otherwise the answer is 0.
TEST_F(TempFolder, TheProfileLockNamesALiveProcessOfThisMachineOnly) {
  char host[256] = {};
  // One byte is held back and the buffer starts zeroed, because gethostname need not terminate a
  // name it has to cut.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // A process id that is surely free: one of ours, ended and reaped.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  // Without the wait the child would stay a zombie and its id would still look alive.
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);

  const std::string lock = FFolder + "/SingletonLock";
  const std::string self = std::to_string(::getpid());
  const struct {
    // An empty target means that the row makes no link at all.
    std::string Target;
    int Holder;
  } cases[] = {
      {std::string(host) + "-" + self, ::getpid()},
      {std::string(host) + "-" + std::to_string(ended), 0},
      {"another-host-" + self, 0},
      {std::string(host) + "-" + self + "x", 0},
      {std::string(host) + "-", 0},
      {"", 0},
  };
  EXPECT_EQ(ProfileLockHolder(FFolder), 0) << "no lock";
  for (const auto& c : cases) {
    // Removes the link itself, not what it names, and does nothing if none is there. It is needed
    // because creating a link over an existing one fails.
    std::filesystem::remove(lock);
    if (!c.Target.empty()) std::filesystem::create_symlink(c.Target, lock);
    EXPECT_EQ(ProfileLockHolder(FFolder), c.Holder) << c.Target;
  }
}

}  // namespace
}  // namespace lv
