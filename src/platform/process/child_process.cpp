#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/process/posix_basics.h"

extern char** environ;

namespace lv {

namespace {

constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC, Linux 5.11

// Everything the child needs, built before fork: between fork and exec only async-signal-safe
// calls are allowed (another thread may hold the allocator's lock). Not copied: the pointers
// point into the strings.
struct TExecImage {
  std::vector<std::string> ArgStore;
  std::vector<std::string> EnvStore;
  std::vector<char*> Argv;
  std::vector<char*> Envp;
  std::vector<int> Sources;
  std::vector<int> Targets;
  std::vector<int> Parked;
  int MaxTarget = 2;
  int Input = -1;
  int Output = -1;
  int Report = -1;  // the child writes its errno here when it cannot exec
  pid_t Parent = -1;
  bool DieWithParent = false;
  bool OwnGroup = false;
  bool SwitchUser = false;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

TResult<> BuildExecImage(const TSpawnOptions& options, TExecImage& image) {
  for (const auto& [source, target] : options.Fds) {
    if (source < 0 || target < 3) {
      return TError{TErrorCode::SpawnFailed, "bad descriptor mapping"};
    }
    image.MaxTarget = std::max(image.MaxTarget, target);
    image.Sources.push_back(source);
    image.Targets.push_back(target);
  }
  image.Parked.assign(options.Fds.size(), -1);
  image.ArgStore.push_back(options.Path);
  image.ArgStore.insert(image.ArgStore.end(), options.Args.begin(), options.Args.end());
  for (auto& a : image.ArgStore) image.Argv.push_back(a.data());
  image.Argv.push_back(nullptr);
  image.EnvStore = options.Env;
  for (auto& e : image.EnvStore) image.Envp.push_back(e.data());
  image.Envp.push_back(nullptr);
  image.Parent = ::getpid();
  image.DieWithParent = options.DieWithParent;
  image.OwnGroup = options.NewProcessGroup;
  if (options.RunAs) {
    image.SwitchUser = true;
    image.Uid = options.RunAs->Uid;
    image.Gid = options.RunAs->Gid;
  }
  return {};
}

TResult<> OpenStdio(const TSpawnOptions& options, TExecImage& image) {
  image.Input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  image.Output = options.OutputFile.empty()
                     ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                     : ::open(options.OutputFile.c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (options.EmptyOutputFile ? O_TRUNC : 0), 0600);
  // Emptied, the file is this run's alone: one an older version left readable by all is made
  // private too.
  if (options.EmptyOutputFile && image.Output >= 0) ::fchmod(image.Output, 0600);
  if (image.Input >= 0 && image.Output >= 0) return {};
  const std::string message = "cannot open " +
                              (options.OutputFile.empty() ? std::string("/dev/null") : options.OutputFile) + ": " +
                              ErrnoText(errno);
  CloseFd(image.Input);
  CloseFd(image.Output);
  return TError{TErrorCode::FileFailed, message};
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(TExecImage& image) {
  auto fail = [&](int code) {
    int e = code;
    [[maybe_unused]] ssize_t n = ::write(image.Report, &e, sizeof e);
    ::_exit(127);
  };
  // Before the death signal: a change of user clears it.
  if (image.SwitchUser) {
    if (const int switched = SwitchToUser(image.Uid, image.Gid); switched != 0) fail(switched);
    // Our working folder may be closed to the user (a root home).
    if (::chdir("/") != 0) fail(errno);
  }
  if (image.DieWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The parent may have ended before prctl took effect.
    if (::getppid() != image.Parent) ::_exit(127);
  }
  if (image.OwnGroup && ::setpgid(0, 0) != 0) fail(errno);
  // Park every source above all targets first, so placing one cannot overwrite another.
  for (size_t i = 0; i < image.Sources.size(); ++i) {
    image.Parked[i] = ::fcntl(image.Sources[i], F_DUPFD_CLOEXEC, image.MaxTarget + 1);
    if (image.Parked[i] < 0) fail(errno);
  }
  if (::dup2(image.Input, 0) < 0 || ::dup2(image.Output, 1) < 0 || ::dup2(image.Output, 2) < 0) fail(errno);
  // dup2 onto a different number clears close-on-exec on the copy; dup2(fd, fd) would not.
  for (size_t i = 0; i < image.Parked.size(); ++i) {
    if (::dup2(image.Parked[i], image.Targets[i]) < 0) fail(errno);
  }
  for (int fd = 3; fd <= image.MaxTarget; ++fd) {
    bool wanted = false;
    for (int t : image.Targets) wanted = wanted || t == fd;
    if (!wanted) ::close(fd);
  }
  // Whatever another thread opened without close-on-exec must not reach the child.
  ::syscall(SYS_close_range, image.MaxTarget + 1, ~0u, kCloseRangeCloexec);
  ::execve(image.Argv[0], image.Argv.data(), image.Envp.data());
  fail(errno);
  ::_exit(127);
}

// The child's errno when it could not exec; none when exec closed the report pipe. Closes `fd`.
std::optional<int> ReadChildReport(int fd) {
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(fd, &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  CloseFd(fd);
  if (n == static_cast<ssize_t>(sizeof childError)) return childError;
  return std::nullopt;
}

int WaitBlocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

// ---- TProcessHandle ----

TProcessHandle::~TProcessHandle() { Close(); }

TProcessHandle::TProcessHandle(TProcessHandle&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FPid(std::exchange(other.FPid, -1)) {}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = std::exchange(other.FFd, -1);
    FPid = std::exchange(other.FPid, -1);
  }
  return *this;
}

bool TProcessHandle::Open(pid_t pid) {
  Close();
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return false;
  FFd = static_cast<int>(fd);
  ::fcntl(FFd, F_SETFD, FD_CLOEXEC);
  FPid = pid;
  return true;
}

void TProcessHandle::Close() {
  CloseFd(FFd);
  FPid = -1;
}

bool TProcessHandle::WaitExit(int timeoutMs) const {
  if (FFd < 0) return true;
  const int64_t deadline = timeoutMs < 0 ? -1 : SteadyNowMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) wait = static_cast<int>(std::max<int64_t>(0, deadline - SteadyNowMs()));
    pollfd pfd{FFd, POLLIN, 0};
    const int n = ::poll(&pfd, 1, wait);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// ---- environment ----

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& remove,
                                         const std::vector<std::string>& set) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = nameOf(entry);
    const bool removed = std::find(remove.begin(), remove.end(), name) != remove.end();
    const bool replaced = std::any_of(set.begin(), set.end(),
                                      [&](const std::string& s) { return nameOf(s) == name; });
    if (!removed && !replaced) result.push_back(entry);
  }
  result.insert(result.end(), set.begin(), set.end());
  return result;
}

// ---- TChildProcess ----

TChildProcess::~TChildProcess() {
  if (Running()) Kill();
}

TResult<> TChildProcess::Spawn(const TSpawnOptions& options) {
  {
    // Another thread may be reaping the last child.
    std::lock_guard lock(FMutex);
    if (FPid > 0 && !FReaped) {
      return TError{TErrorCode::SpawnFailed, "a process is running already"};
    }
  }
  TExecImage image;
  if (auto built = BuildExecImage(options, image); !built) return built;
  if (auto opened = OpenStdio(options, image); !opened) return opened;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const std::string message = "pipe: " + ErrnoText(errno);
    CloseFd(image.Input);
    CloseFd(image.Output);
    return TError{TErrorCode::SystemFailed, message};
  }
  image.Report = report[1];
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(image);
  const int forkError = errno;
  CloseFd(report[1]);
  CloseFd(image.Input);
  CloseFd(image.Output);
  if (pid < 0) {
    CloseFd(report[0]);
    return TError{TErrorCode::SpawnFailed, "fork: " + ErrnoText(forkError)};
  }
  if (image.OwnGroup) ::setpgid(pid, pid);  // both sides set it: no window where the group is missing
  const std::optional<int> execError = ReadChildReport(report[0]);
  return Adopt(pid, image.OwnGroup, execError, options.Path);
}

TResult<> TChildProcess::Adopt(pid_t pid, bool ownGroup, std::optional<int> execError, const std::string& path) {
  std::lock_guard lock(FMutex);
  FPid = pid;
  FOwnGroup = ownGroup;
  FReaped = false;
  FStatus = 0;
  if (execError) {
    FStatus = WaitBlocking(pid);
    FReaped = true;
    return TError{*execError == ENOENT ? TErrorCode::NotFound : TErrorCode::SpawnFailed,
                  "cannot start " + path + ": " + ErrnoText(*execError)};
  }
  if (!FHandle.Open(pid)) {
    const std::string message = "pidfd_open: " + ErrnoText(errno);
    ::kill(pid, SIGKILL);
    FStatus = WaitBlocking(pid);
    FReaped = true;
    return TError{TErrorCode::SystemFailed, message};
  }
  return {};
}

bool TChildProcess::Running() const {
  std::lock_guard lock(FMutex);
  return FPid > 0 && !FReaped;
}

bool TChildProcess::WaitExit(int timeoutMs) {
  {
    std::lock_guard lock(FMutex);
    if (FPid <= 0 || FReaped) return true;
  }
  if (!FHandle.WaitExit(timeoutMs)) return false;
  std::unique_lock lock(FMutex);
  return ReapLocked(0, lock);
}

bool TChildProcess::WaitEnded(int timeoutMs) const {
  {
    std::lock_guard lock(FMutex);
    if (FPid <= 0 || FReaped) return true;
  }
  return FHandle.WaitExit(timeoutMs);
}

bool TChildProcess::ReapLocked(int timeoutMs, std::unique_lock<std::mutex>& lock) {
  if (FReaped) return true;
  if (timeoutMs != 0) {
    lock.unlock();
    FHandle.WaitExit(timeoutMs);
    lock.lock();
    if (FReaped) return true;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(FPid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == FPid) {
    FReaped = true;
    FStatus = status;
    return true;
  }
  if (r < 0 && errno == ECHILD) {  // reaped elsewhere (SIGCHLD ignored): the status is lost
    FReaped = true;
    FStatus = -1;
    return true;
  }
  return false;
}

std::optional<int> TChildProcess::Status() const {
  std::lock_guard lock(FMutex);
  if (!FReaped) return std::nullopt;
  return FStatus;
}

std::string TChildProcess::DescribeStatus() const {
  const auto status = Status();
  return status ? DescribeWaitStatus(*status) : "is still running";
}

bool TChildProcess::Signal(int signalNumber) {
  std::lock_guard lock(FMutex);
  if (FPid <= 0 || FReaped) return false;
  // An unreaped leader keeps its group id reserved, so the group cannot be someone else's.
  if (FOwnGroup && ::kill(-FPid, signalNumber) == 0) return true;
  return ::kill(FPid, signalNumber) == 0;
}

void TChildProcess::Terminate(int graceMs) {
  if (!Running()) return;
  Signal(SIGTERM);
  FHandle.WaitExit(graceMs);
  Kill();
}

void TChildProcess::Kill() {
  Signal(SIGKILL);
  std::unique_lock lock(FMutex);
  if (FPid <= 0) return;
  // SIGKILL cannot be blocked; the bound only guards against an unkillable (D-state) child.
  ReapLocked(5000, lock);
}

std::string DescribeWaitStatus(int status) {
  if (status == -1) return "ended (status unknown)";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended (status " + std::to_string(status) + ")";
}

}  // namespace lv
