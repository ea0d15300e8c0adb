#include "platform/cef/real/browser_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "platform/cef/devtools/profile_preferences.h"
#include "platform/process/posix_basics.h"

namespace lv {

namespace {

TResult<> MakeFolder(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return TError{TErrorCode::FileFailed, path + " is not a folder"};
  }
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (auto parent = MakeFolder(path.substr(0, slash), 0755); !parent) return parent;
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return TError{TErrorCode::FileFailed, "cannot create " + path + ": " + std::strerror(errno)};
  return {};
}

std::string FormatScale(float scale) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, scale);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string FindExecutable(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    struct stat info;
    if (!path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return {};
}

std::vector<std::string> CandidatePaths(const std::string& frameworkDir, const std::string& name,
                                        const std::string& fallback) {
  std::vector<std::string> paths;
  if (!frameworkDir.empty()) paths.push_back(frameworkDir + "/" + name);
  paths.push_back(fallback);
  return paths;
}

std::string DescribeMissing(const std::string& what, const std::vector<std::string>& candidates) {
  std::string text = "no " + what + " at ";
  bool first = true;
  for (const auto& path : candidates) {
    if (path.empty()) continue;
    if (!first) text += " or ";
    text += path;
    first = false;
  }
  return text;
}

std::vector<std::string> BrowserArguments(const TEngineSettings& settings, bool browserAsRoot) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + settings.Cache,
      "--no-first-run",
      "--no-default-browser-check",
      "--ozone-platform=x11",
      // WebGL drawn by the browser's own software GPU; the compositor stays in software, which
      // draws the window with X requests that our capture sees.
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
      "--disable-gpu-compositing",
      // The pipe alone would tell pages they are driven (navigator.webdriver).
      "--disable-blink-features=AutomationControlled",
      "--window-size=" + std::to_string(kInitialWindowWidth) + "," + std::to_string(kInitialWindowHeight),
      "--window-position=0,0",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      // No crash dumps anywhere: a crash is reported by us, not kept on the machine.
      "--disable-crash-reporter",
      "--disable-breakpad",
      // getDisplayMedia would draw the browser's picker over the page and wait for a choice
      // nobody can make; the display-capture permission does not stop it.
      "--auto-reject-capture",
      // A closed dialog would fade out over the page, after the engine has told us it closed.
      "--wm-window-animations-disabled",
      // Hides the warning bar over the page that a switch the browser does not list brings
      // (--disable-blink-features here, --no-sandbox below): a sandboxed browser showed it too.
      "--test-type",
  };
  // The sandbox refuses root.
  if (browserAsRoot) args.push_back("--no-sandbox");
  if (!BrowserOutputFile(settings).empty()) {
    // To the stderr it inherits, which is the log (`BrowserOutputFile`): a browser of another user
    // never opens our file, and its own output and its log lines share one file.
    args.push_back("--enable-logging=stderr");
    switch (settings.LogSeverity) {
      case LOGSEVERITY_VERBOSE:
        args.push_back("--v=1");
        break;
      case LOGSEVERITY_INFO:
        args.push_back("--log-level=0");
        break;
      case LOGSEVERITY_WARNING:
        args.push_back("--log-level=1");
        break;
      case LOGSEVERITY_ERROR:
        args.push_back("--log-level=2");
        break;
      case LOGSEVERITY_FATAL:
        args.push_back("--log-level=3");
        break;
      default:
        // At its default level the browser logs every page console line whole, however long (a
        // 200 MB line, 200 MB in the log); the engine logs them instead, cut to a bound.
        args.push_back("--log-level=1");
        break;
    }
  }
  if (settings.DeviceScaleFactor > 0 && settings.DeviceScaleFactor != 1.0f) {
    args.push_back("--force-device-scale-factor=" + FormatScale(settings.DeviceScaleFactor));
  }
  args.push_back(std::string("--app=") + kBlankAppUrl);
  return args;
}

std::string BrowserOutputFile(const TEngineSettings& settings) {
  if (settings.LogFile.empty() || settings.LogSeverity == LOGSEVERITY_DISABLE) return {};
  return settings.LogFile;
}

int ProfileLockHolder(const std::string& profileFolder) {
  // The browser's lock is a symbolic link whose target reads "<host name>-<process id>".
  char target[512];
  const ssize_t length = ::readlink((profileFolder + "/SingletonLock").c_str(), target, sizeof target - 1);
  if (length <= 0) return 0;
  const std::string_view text(target, static_cast<size_t>(length));
  const size_t dash = text.rfind('-');
  char host[256] = {};
  if (dash == std::string_view::npos || ::gethostname(host, sizeof host - 1) != 0 || text.substr(0, dash) != host)
    return 0;
  int pid = 0;
  const std::string_view digits = text.substr(dash + 1);
  const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (problem != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
  return ::kill(pid, 0) == 0 || errno == EPERM ? pid : 0;
}

TResult<> PrepareProfile(const TEngineSettings& settings) {
  if (settings.Cache.empty()) return TError{TErrorCode::FileFailed, "no profile folder given"};
  if (auto made = MakeFolder(settings.Cache, 0700); !made) return made;
  ::chmod(settings.Cache.c_str(), 0700);
  const std::string defaultFolder = settings.Cache + "/Default";
  if (auto made = MakeFolder(defaultFolder, 0700); !made) return made;
  const std::string path = defaultFolder + "/Preferences";
  std::string existing;
  ReadFileText(path, existing);
  // A kept profile has them already: writing them again would only cost start-up time.
  if (PreferencesHoldOurs(existing, settings.DisablePDFExtension)) return {};
  return WriteFileAtomically(path, MergePreferences(existing, settings.DisablePDFExtension), 0600);
}

namespace {

constexpr char kHomeFolder[] = "/home";
constexpr char kRunsFolder[] = "/runs";
// The browser puts its single-instance socket two levels below its temporary folder
// ("/org.chromium.Chromium.XXXXXX/SingletonSocket") and stops at once when the socket's path does
// not fit a socket address (107 characters): a temporary folder longer than this goes elsewhere.
constexpr size_t kMaxTempFolderLength = 56;

// Where the temporary folders go when the profile's path is too long: a folder of this user's own
// in the system's temporary folder.
std::string ShortRunsFolder(uid_t owner) {
  return SystemTempFolder() + "/lanternview-runs-" + std::to_string(owner);
}

// A folder named "<process id>-<n>" whose process is gone: its run was killed.
bool IsStaleRunFolder(const std::string& parent, const std::string& name, uid_t owner) {
  const std::string pidText = name.substr(0, name.find('-'));
  if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9)
    return false;
  struct stat info;
  const std::string folder = parent + "/" + name;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != owner) return false;
  return ::kill(static_cast<pid_t>(std::stol(pidText)), 0) != 0 && errno == ESRCH;
}

}  // namespace

TBrowserFolders BrowserFoldersOf(const std::string& profileFolder, int processId, uid_t owner) {
  // One folder per engine, even for two engines of one process: the browser keeps its single
  // instance socket there, which another browser on the same profile must still find.
  static std::atomic<unsigned> runs{0};
  const std::string name = "/" + std::to_string(processId) + "-" + std::to_string(++runs);
  std::string temp = profileFolder + kRunsFolder + name;
  if (temp.size() > kMaxTempFolderLength) temp = ShortRunsFolder(owner) + name;
  return {profileFolder + kHomeFolder, temp};
}

TResult<> PrepareBrowserFolders(const TBrowserFolders& folders, const std::optional<TUserIdentity>& owner) {
  const uid_t ownerUid = owner ? owner->Uid : ::geteuid();
  const gid_t ownerGid = owner ? owner->Gid : ::getegid();
  const std::string profile = std::filesystem::path(folders.Home).parent_path().string();
  const std::string runs = std::filesystem::path(folders.Temp).parent_path().string();
  if (DIR* dir = ::opendir(runs.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (!IsStaleRunFolder(runs, entry->d_name, ownerUid)) continue;
      std::error_code ignored;
      std::filesystem::remove_all(runs + "/" + entry->d_name, ignored);
    }
    ::closedir(dir);
  }
  for (const std::string& folder : {folders.Home, folders.Home + "/.config", folders.Home + "/.cache",
                                    folders.Home + "/.local/share", folders.Home + "/.local/state", runs,
                                    folders.Temp}) {
    if (auto made = MakeFolder(folder, 0700); !made) return made;
    // Folders of ours (made now, or in the profile, which a run as another user may have given
    // away) go to the owner; one that another user made first in a shared temporary folder stays
    // theirs and is refused below. Only root can give.
    struct stat made;
    if (::geteuid() == 0 && ::lstat(folder.c_str(), &made) == 0 && made.st_uid != ownerUid &&
        (made.st_uid == ::geteuid() || folder.rfind(profile + "/", 0) == 0) &&
        ::lchown(folder.c_str(), ownerUid, ownerGid) != 0)
      return TError{TErrorCode::FileFailed,
                    "cannot give " + folder + " to user " + std::to_string(ownerUid) + ": " + std::strerror(errno)};
  }
  // In a shared temporary folder another user could have made the runs folder first.
  struct stat info;
  if (::lstat(runs.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ownerUid ||
      (info.st_mode & 0077) != 0)
    return TError{TErrorCode::FileFailed, runs + " is not a private folder of this user"};
  return {};
}

std::vector<std::string> BrowserFolderEnvironment(const TBrowserFolders& folders) {
  // The runtime folder would otherwise fall back to the cache in the user's home (dconf's does).
  return {"HOME=" + folders.Home,
          "TMPDIR=" + folders.Temp,
          "XDG_CONFIG_HOME=" + folders.Home + "/.config",
          "XDG_CACHE_HOME=" + folders.Home + "/.cache",
          "XDG_DATA_HOME=" + folders.Home + "/.local/share",
          "XDG_STATE_HOME=" + folders.Home + "/.local/state",
          "XDG_RUNTIME_DIR=" + folders.Temp};
}

bool ReadFileText(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

TResult<> WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode) {
  const std::string temp = path + ".tmp";
  // A new file of our own: whatever lies in its place (a leftover, a planted link) goes first.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return TError{TErrorCode::FileFailed, "cannot write " + temp + ": " + std::strerror(errno)};
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string message = "cannot write " + temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return TError{TErrorCode::FileFailed, message};
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string message = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return TError{TErrorCode::FileFailed, message};
  }
  return {};
}

}  // namespace lv
