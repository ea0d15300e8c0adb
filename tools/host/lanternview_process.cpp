/*
 * Spawns lanternview in a process group of its own and follows it through a pidfd until it is
 * reaped. The constructor prepares arguments, environment, file actions and signal attributes,
 * spawns, then opens the pidfd; helper classes release what was prepared when a step throws.
 * WaitExit polls the pidfd, reaps the process and stores the result, which later calls and Kill
 * rely on because a child can be reaped just once.
 */
#include "host/lanternview_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

extern char** environ;

namespace lv::host {
namespace {

std::string ErrnoText(const std::string& AWhat, int AError) { return AWhat + ": " + std::strerror(AError); }

std::vector<std::string> BuildEnvironment(const TLanternviewOptions& AOptions) {
  std::vector<std::string> result;
  // Compares the part before '=', so "PATH=/bin" is matched as "PATH". Inherited entries that
  // SetEnvironment replaces are dropped too, which keeps a name from appearing twice.
  auto overridden = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    return std::ranges::find(AOptions.UnsetEnvironment, name) != AOptions.UnsetEnvironment.end() ||
           std::ranges::any_of(AOptions.SetEnvironment, [&](const auto& kv) { return kv.first == name; });
  };
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) result.emplace_back(*e);
  // Added without looking at UnsetEnvironment, so a name in both lists ends up set.
  for (const auto& [name, value] : AOptions.SetEnvironment) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into AStrings, which must outlive the result and stay unchanged. The closing
// null marks the end of the array for posix_spawn.
std::vector<char*> CStrings(std::vector<std::string>& AStrings) {
  std::vector<char*> result;
  for (std::string& s : AStrings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// posix_spawn's helpers each return an error number; collect them in one place.
void Check(int ARc, const char* AWhat) {
  if (ARc != 0) throw TProcessError(ErrnoText(AWhat, ARc));
}

class TSpawnSetup {
 public:
  TSpawnSetup() {
    Check(posix_spawn_file_actions_init(&FActions), "posix_spawn_file_actions_init");
    // A constructor that throws gets no destructor call, so the file actions are destroyed by hand
    // here.
    if (int rc = posix_spawnattr_init(&FAttr); rc != 0) {
      posix_spawn_file_actions_destroy(&FActions);
      Check(rc, "posix_spawnattr_init");
    }
  }
  ~TSpawnSetup() {
    posix_spawnattr_destroy(&FAttr);
    posix_spawn_file_actions_destroy(&FActions);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  posix_spawn_file_actions_t FActions;
  posix_spawnattr_t FAttr;
};

// Both ends close on exec; the child's end reaches lanternview only through a dup2 in the spawn.
class TSocketPair {
 public:
  TSocketPair() {
    // SOCK_SEQPACKET keeps message boundaries while staying connection-based, so the reader can
    // see end-of-file.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, FFds) != 0)
      throw TProcessError(ErrnoText("socketpair", errno));
  }
  ~TSocketPair() {
    for (const int fd : FFds)
      if (fd >= 0) ::close(fd);
  }
  TSocketPair(const TSocketPair&) = delete;
  TSocketPair& operator=(const TSocketPair&) = delete;
  int Child() const { return FFds[1]; }
  // Leaves -1 behind, which the destructor skips, so the caller becomes the sole owner.
  int TakeHost() { return std::exchange(FFds[0], -1); }

 private:
  int FFds[2] = {-1, -1};
};

}  // namespace

TLanternview::TLanternview(TLanternviewOptions AOptions) : FOptions(std::move(AOptions)) {
  std::optional<TSocketPair> frameSocket;
  // The child's end gets a number of its own there: a dup2 onto itself would keep close-on-exec.
  int childFrameFd = 3;
  if (FOptions.SharedMemoryFrames) {
    frameSocket.emplace();
    // For example, if the child's end is already 3 here, it becomes 4 in lanternview; otherwise it
    // becomes 3.
    if (frameSocket->Child() == childFrameFd) childFrameFd = 4;
  }
  FArgv.push_back(FOptions.Executable);
  if (FOptions.DrawPort) FArgv.push_back("-drawPort=" + std::to_string(*FOptions.DrawPort));
  if (FOptions.PassParentId) FArgv.push_back("-parentID=" + std::to_string(getpid()));
  if (FOptions.ShowSelf) FArgv.push_back("-showSelf=" + std::to_string(*FOptions.ShowSelf));
  if (frameSocket) {
    FArgv.push_back("-frameTransport=shm");
    FArgv.push_back("-frameSocket=" + std::to_string(childFrameFd));
  }
  FArgv.insert(FArgv.end(), FOptions.ExtraArgs.begin(), FOptions.ExtraArgs.end());

  // posix_spawn wants writable char pointers, so it gets copies and FArgv stays as built.
  std::vector<std::string> argvStrings = FArgv;
  std::vector<std::string> envStrings = BuildEnvironment(FOptions);
  std::vector<char*> argv = CStrings(argvStrings);
  std::vector<char*> envp = CStrings(envStrings);

  TSpawnSetup setup;
  // Our standard input carries the CLI's commands; lanternview must not consume it.
  Check(posix_spawn_file_actions_addopen(&setup.FActions, 0, "/dev/null", O_RDONLY, 0), "addopen stdin");
  if (!FOptions.OutputPath.empty()) {
    Check(posix_spawn_file_actions_addopen(&setup.FActions, 1, FOptions.OutputPath.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644),
          "addopen output");
    // File actions run in the order added, so descriptor 1 is already the output file when 2 is
    // made a copy of it. Sharing one file offset keeps the two streams from overwriting each
    // other.
    Check(posix_spawn_file_actions_adddup2(&setup.FActions, 1, 2), "adddup2");
  }
  if (frameSocket)
    Check(posix_spawn_file_actions_adddup2(&setup.FActions, frameSocket->Child(), childFrameFd), "adddup2 frame socket");
  // A group of its own lets Kill reach the engine's processes too, and keeps a terminal's
  // Ctrl-C for the host, which then ends lanternview in order.
  sigset_t none;
  // Blocked and ignored signals survive an exec. The empty mask and the default actions keep the
  // host's own signal settings from reaching lanternview.
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  Check(posix_spawnattr_setpgroup(&setup.FAttr, 0), "setpgroup");
  Check(posix_spawnattr_setsigmask(&setup.FAttr, &none), "setsigmask");
  Check(posix_spawnattr_setsigdefault(&setup.FAttr, &defaults), "setsigdefault");
  // The three attributes above take effect only when their flags are set here.
  Check(posix_spawnattr_setflags(&setup.FAttr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                   POSIX_SPAWN_SETSIGDEF),
        "setflags");

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, FOptions.Executable.c_str(), &setup.FActions, &setup.FAttr,
                             argv.data(), envp.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw TProcessError(ErrnoText("cannot start " + FOptions.Executable, rc));
  FPid = pid;
  // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
  if (FPidFd < 0) {
    // Saved first, because kill and waitpid may overwrite errno. The destructor will not run after
    // the throw below, so the child is killed and reaped here.
    const int error = errno;
    ::kill(-FPid, SIGKILL);
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
    throw TProcessError(ErrnoText("pidfd_open", error));
  }
  // Taken only once nothing more can fail. The child's end closes here with frameSocket, so the
  // host does not hold the other side open itself.
  if (frameSocket) FFrameSocket = frameSocket->TakeHost();
}

int TLanternview::TakeFrameSocket() { return std::exchange(FFrameSocket, -1); }

TLanternview::~TLanternview() {
  // Must come before the pidfd is closed, since Kill waits on it through WaitExit.
  Kill();
  if (FPidFd >= 0) ::close(FPidFd);
  if (FFrameSocket >= 0) ::close(FFrameSocket);
}

std::optional<int> TLanternview::WaitExit(std::chrono::milliseconds ATimeout) {
  if (FExitCode) return FExitCode;
  // A fixed deadline means that a poll interrupted by a signal resumes with the time left, not the
  // full timeout.
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{FPidFd, POLLIN, 0};
    // Clamped at 0 because poll takes a negative timeout as endless. A timeout of 0 thus just asks
    // whether the process has ended.
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) throw TProcessError(ErrnoText("poll", errno));
    if (rc == 0) return std::nullopt;
    break;
  }
  int status = 0;
  pid_t got;
  do {
    // The pidfd is readable, so the process has ended and this does not block.
    got = ::waitpid(FPid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw TProcessError(ErrnoText("waitpid", errno));
  // Exit code 3 gives 3, and death by SIGKILL gives -9, so the sign tells the two apart.
  FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return FExitCode;
}

void TLanternview::Kill() {
  // Without a child FPid is -1, and negating it below would signal process 1.
  if (FPid <= 0) return;
  // The group outlives its leader while engine processes remain, so it is signalled even after
  // lanternview itself has been reaped; an emptied group makes this a harmless ESRCH.
  ::kill(-FPid, SIGKILL);
  if (!FExitCode) {
    ::kill(FPid, SIGKILL);
    // Stores the exit code, so a repeated Kill signals the group but does not touch the reaped
    // process id.
    WaitExit(std::chrono::hours(1));
  }
}

std::string TLanternview::Output() const {
  if (FOptions.OutputPath.empty()) return {};
  // A file that cannot be opened yields an empty string; while lanternview runs, the text may be
  // incomplete.
  std::ifstream in(FOptions.OutputPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lv::host
