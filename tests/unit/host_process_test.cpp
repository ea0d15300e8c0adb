/*
 * Checks TLanternview, which starts a child process for the host, reports how it ended and kills
 * it when asked or when destroyed. The tests write small shell scripts, start them through
 * TLanternviewOptions and judge them by exit result, captured output or /proc, so they need Linux.
 * WaitExit gives the exit code, the negated signal number after a death by signal, or nothing when
 * the time runs out.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "host/lanternview_process.h"
#include "support/temp_folder.h"
#include "support/wait.h"

// Shell scripts stand in for lanternview: the runner's job is the process, not the program.
namespace lv::host {
namespace {

using namespace std::chrono_literals;

class HostProcess : public ::testing::Test {
 protected:
  // Rewrites the same file on each call. The stream is a temporary so that the file is closed
  // before it is started: the kernel can refuse to execute a file still open for writing.
  std::string Script(const std::string& ABody) {
    const auto path = FDir / "fake-lanternview";
    std::ofstream(path) << "#!/bin/sh\n" << ABody << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  std::string Output() const { return (FDir / "output.txt").string(); }

  test::TTempFolder FTemp{"lv-host-process"};
  // Must stay below FTemp: members are initialised in the order of declaration, and this one reads
  // FTemp.
  const std::filesystem::path FDir = FTemp.Path();
};

// Processes cannot be waited for by anyone but their parent; for others, look with a deadline.
using test::WaitUntil;

// A zombie counts as gone, because a killed orphan keeps its /proc entry until its new parent
// reaps it. The state is the third word of the line as long as the program name has no blank,
// which holds for "sleep".
bool Gone(pid_t APid) {
  std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
  std::string pid, name, state;
  return !(stat >> pid >> name >> state) || state == "Z";
}

TEST_F(HostProcess, PassesTheHostSwitchesAndTheEnvironment) {
  const std::string me = std::to_string(::getpid());
  struct TCase {
    std::optional<int> DrawPort;
    std::string ExpectedArgs;
  };
  // Without a port the switch is left out altogether, not passed empty.
  const TCase cases[] = {
      {4321, "-drawPort=4321 -parentID=" + me + " -showSelf=0 extra two"},
      {std::nullopt, "-parentID=" + me + " -showSelf=0 extra two"},
  };
  for (const TCase& c : cases) {
    TLanternviewOptions options;
    // Writes to both output streams, so the comparison below also shows that both land in the one
    // output file.
    options.Executable = Script("echo \"$@\"; echo \"var=$LV_HOST_TEST\" >&2; exit 7");
    options.DrawPort = c.DrawPort;
    options.ExtraArgs = {"extra", "two"};
    options.SetEnvironment = {{"LV_HOST_TEST", "set"}};
    options.OutputPath = Output();
    TLanternview process(options);
    EXPECT_EQ(process.WaitExit(10s), 7);
    EXPECT_EQ(process.Output(), c.ExpectedArgs + "\nvar=set\n");
  }
}

// With shared-memory frames the child gets one end of a SOCK_SEQPACKET pair at the number its
// switch names, and no other socket of ours; the host keeps the other end.
TEST_F(HostProcess, SharedMemoryFramesHandTheChildOneEndOfASocketPair) {
  TLanternviewOptions options;
  // The script strips the switch name from its second argument to get the descriptor number,
  // counts the sockets among its own descriptors, and writes one message to that number.
  options.Executable = Script(
      "echo \"$@\"; n=${2#-frameSocket=}; "
      "for f in /proc/$$/fd/*; do readlink $f; done | grep -c socket; echo message >&$n");
  // The other switches are turned off so that -frameSocket comes second, where the script looks
  // for it.
  options.DrawPort = std::nullopt;
  options.PassParentId = false;
  options.ShowSelf = std::nullopt;
  options.SharedMemoryFrames = true;
  options.OutputPath = Output();
  TLanternview process(options);
  const int hostEnd = process.TakeFrameSocket();
  ASSERT_GE(hostEnd, 0);
  // Taking the socket hands over its ownership: a second call finds none, and the test closes the
  // descriptor itself.
  EXPECT_EQ(process.TakeFrameSocket(), -1);
  EXPECT_EQ(process.WaitExit(10s), 0);
  // One message, its boundary kept: a SOCK_SEQPACKET socket.
  char message[64];
  // The child has already exited, so its message is queued and a read that does not wait cannot
  // come too early.
  const ssize_t received = ::recv(hostEnd, message, sizeof message, MSG_DONTWAIT);
  EXPECT_EQ(std::string(message, static_cast<size_t>(std::max<ssize_t>(received, 0))), "message\n");
  EXPECT_NE(::fcntl(hostEnd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(hostEnd);
  const std::string output = process.Output();
  EXPECT_TRUE(output == "-frameTransport=shm -frameSocket=3\n1\n" || output == "-frameTransport=shm -frameSocket=4\n1\n")
      << output;
}

TEST_F(HostProcess, ReportsAProcessThatStillRunsAndOneEndedBySignal) {
  TLanternviewOptions options;
  // With exec the shell becomes the sleep, so Pid() names the process that the signal must end.
  options.Executable = Script("exec sleep 600");
  TLanternview process(options);
  EXPECT_EQ(process.WaitExit(50ms), std::nullopt);
  EXPECT_TRUE(process.Running());
  ::kill(process.Pid(), SIGTERM);
  EXPECT_EQ(process.WaitExit(10s), -SIGTERM);
}

TEST_F(HostProcess, KillEndsItsWholeProcessGroup) {
  TLanternviewOptions options;
  // The script prints the pid of the background sleep, then waits so that the shell stays alive as
  // its parent.
  options.Executable = Script("sleep 600 & echo $!; wait");
  options.OutputPath = Output();
  pid_t grandchild = 0;
  {
    TLanternview process(options);
    // The newline shows that the pid is written in full; a partial number would name another
    // process.
    ASSERT_TRUE(WaitUntil([&] { return process.Output().find('\n') != std::string::npos; }, 10s));
    grandchild = std::stoi(process.Output());
    ASSERT_FALSE(Gone(grandchild));
    process.Kill();
    EXPECT_EQ(process.WaitExit(0ms), -SIGKILL);
  }
  // The sleep is not a child of this test, so its end can only be watched for, not waited on.
  EXPECT_TRUE(WaitUntil([&] { return Gone(grandchild); }, 10s));
}

TEST_F(HostProcess, DestructorKillsAndReaps) {
  TLanternviewOptions options;
  options.Executable = Script("exec sleep 600");
  pid_t pid = 0;
  {
    TLanternview process(options);
    pid = process.Pid();
  }
  // Reaped, not a zombie: the pid no longer exists at all.
  EXPECT_EQ(::kill(pid, 0), -1);
  // The errno matters because kill also gives -1 with EPERM, when the pid does exist.
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(HostProcess, AnExecutableThatCannotStartThrows) {
  TLanternviewOptions options;
  options.Executable = (FDir / "missing").string();
  EXPECT_THROW(TLanternview{options}, TProcessError);
  // A newly created file has no execute permission, and Script, which would add it, is bypassed
  // here.
  std::ofstream(FDir / "not-executable") << "#!/bin/sh\n";
  options.Executable = (FDir / "not-executable").string();
  EXPECT_THROW(TLanternview{options}, TProcessError);
}

}  // namespace
}  // namespace lv::host
