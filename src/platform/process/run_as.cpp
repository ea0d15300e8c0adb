#include "platform/process/run_as.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/process/posix_basics.h"

namespace lv {

namespace {

bool GiveIfOthers(int fd, const struct stat& info, const TUserIdentity& user) {
  if (info.st_uid == user.Uid && info.st_gid == user.Gid) return true;
  return ::fchown(fd, user.Uid, user.Gid) == 0;
}

// `folder` is open; gives it and what lies below it to the user. Every step goes through a
// descriptor of the folder above, so what a name points to cannot change between the look and
// the change of owner.
bool GiveFolder(int folder, const std::string& path, const TUserIdentity& user, const std::vector<std::string>& keep,
                std::string& error) {
  struct stat info;
  if (::fstat(folder, &info) != 0 || !GiveIfOthers(folder, info, user)) {
    error = "cannot give " + path + " to " + user.Name + ": " + ErrnoText(errno);
    return false;
  }
  const int listFd = ::dup(folder);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) ::close(listFd);
    error = "cannot read " + path + ": " + ErrnoText(errno);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string inner = path + "/" + name;
    if (std::find(keep.begin(), keep.end(), inner) != keep.end()) continue;
    struct stat entryInfo;
    if (::fstatat(folder, name.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(entryInfo.st_mode)) {
      const int sub = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;  // replaced by something that is not a folder: not ours to follow
      ok = GiveFolder(sub, inner, user, keep, error);
      ::close(sub);
    } else if ((entryInfo.st_uid != user.Uid || entryInfo.st_gid != user.Gid) &&
               ::fchownat(folder, name.c_str(), user.Uid, user.Gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
      error = "cannot give " + inner + " to " + user.Name + ": " + ErrnoText(errno);
      ok = false;
    }
    if (!ok) break;
  }
  ::closedir(dir);
  return ok;
}

struct TProbeReport {
  int Step = 0;  // -1: the identity; 0..n-1: a need; n: the user namespace
  int Error = 0;
};

}  // namespace

int SwitchToUser(uid_t uid, gid_t gid) {
  // Raw system calls: glibc's set*id wrappers signal every thread of the process, and a child of a
  // threaded process between fork and exec holds copies of locks that nobody will release.
  const gid_t groups[] = {gid};
  if (::syscall(SYS_setgroups, 1, groups) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0) return errno;
  // Without it the change of user would empty the permitted set, from which the one kept comes.
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  constexpr unsigned kReadSearch = 1u << CAP_DAC_READ_SEARCH;
  data[0] = {kReadSearch, kReadSearch, kReadSearch};
  // Ambient, so that the exec of a program without file capabilities keeps it; inheritable, as
  // ambient requires.
  if (::syscall(SYS_capset, &header, data) != 0 ||
      ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0 ||
      ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0)
    return errno;
  return 0;
}

TResult<TUserIdentity> LookUpUnprivilegedUser(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const int result = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (result != 0 || !found)
    return TError{TErrorCode::NotFound,
                  "there is no user " + name + (result != 0 ? ": " + ErrnoText(result) : std::string())};
  if (found->pw_uid == 0 || found->pw_gid == 0)
    return TError{TErrorCode::NotFound, "the user " + name + " has root's user or group id"};
  return TUserIdentity{found->pw_uid, found->pw_gid, name};
}

TResult<> GiveTreeTo(const std::string& path, const TUserIdentity& user, const std::vector<std::string>& keep) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TError{TErrorCode::FileFailed, "cannot open " + path + ": " + ErrnoText(errno)};
  std::string error;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && S_ISDIR(info.st_mode)) {
    ok = GiveFolder(fd, path, user, keep, error);
  } else if (!ok || !GiveIfOthers(fd, info, user)) {
    error = "cannot give " + path + " to " + user.Name + ": " + ErrnoText(errno);
    ok = false;
  }
  ::close(fd);
  if (!ok) return TError{TErrorCode::FileFailed, error};
  return {};
}

TResult<> ProbeAsUser(const TUserIdentity& user, const std::vector<TAccessNeed>& needs) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return TError{TErrorCode::SystemFailed, "pipe: " + ErrnoText(errno)};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Between fork and _exit: system calls only, as another thread may hold a lock of the parent.
    TProbeReport result{-1, 0};
    if (const int switched = SwitchToUser(user.Uid, user.Gid); switched != 0) {
      result.Error = switched;
    } else {
      result.Step = 0;
      // AT_EACCESS: with the capability the user keeps; access(2) drops it.
      for (; result.Step < static_cast<int>(needs.size()); ++result.Step) {
        const TAccessNeed& need = needs[static_cast<size_t>(result.Step)];
        const long checked = need.Plain ? ::syscall(SYS_faccessat, AT_FDCWD, need.Path.c_str(), need.Mode)
                                        : ::syscall(SYS_faccessat2, AT_FDCWD, need.Path.c_str(), need.Mode, AT_EACCESS);
        if (checked != 0) break;
      }
      if (result.Step == static_cast<int>(needs.size()) && ::unshare(CLONE_NEWUSER) == 0) result.Step = -2;
      result.Error = errno;
    }
    [[maybe_unused]] const ssize_t n = ::write(report[1], &result, sizeof result);
    ::_exit(0);
  }
  const int forkError = errno;
  CloseFd(report[1]);
  if (pid < 0) {
    CloseFd(report[0]);
    return TError{TErrorCode::SpawnFailed, "fork: " + ErrnoText(forkError)};
  }
  TProbeReport result{};
  ssize_t n;
  do n = ::read(report[0], &result, sizeof result);
  while (n < 0 && errno == EINTR);
  CloseFd(report[0]);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof result))
    return TError{TErrorCode::SpawnFailed, "the check as " + user.Name + " ended early"};
  if (result.Step == -2) return {};
  if (result.Step == -1) return TError{TErrorCode::SpawnFailed, "cannot become " + user.Name + ": " + ErrnoText(result.Error)};
  if (result.Step < static_cast<int>(needs.size()))
    return TError{TErrorCode::FileFailed,
                  user.Name + " cannot reach " + needs[static_cast<size_t>(result.Step)].Path + ": " + ErrnoText(result.Error)};
  return TError{TErrorCode::SpawnFailed, user.Name + " may not create a user namespace: " + ErrnoText(result.Error)};
}

}  // namespace lv
