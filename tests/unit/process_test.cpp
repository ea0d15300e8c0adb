// Child processes: descriptors placed where the child expects them, output, ends and waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process/child_process.h"
#include "support/result.h"

namespace lv {
namespace {

// Returns only when every copy of the write end is closed, so a test must close its own copy first
// or this blocks. A read error ends the loop just as end of file does.
std::string ReadUntilEof(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TSpawnOptions Shell(const std::string& script) {
  TSpawnOptions options;
  options.Path = "/bin/sh";
  options.Args = {"-c", script};
  options.Env = EnvironmentWith({}, {});
  return options;
}

// The script reports each unexpected descriptor as an extra "open N" line on fd 4, so one exact
// comparison of the output covers both the placement and the closing.
TEST(ChildProcess, PlacesDescriptorsAtTheirNumbersAndClosesTheRest) {
  int wanted[2], stray[2];
  ASSERT_EQ(::pipe2(wanted, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe(stray), 0);  // not close-on-exec: must not reach the child all the same
  // Fd 4 is both a target and (possibly) a source number: placement must not clobber it.
  auto options = Shell("echo ok >&4; for fd in 3 5 " + std::to_string(stray[0]) + " " + std::to_string(stray[1]) +
                       "; do [ -e /proc/self/fd/$fd ] && echo open $fd >&4; done; true");
  options.Fds = {{wanted[1], 4}};
  TChildProcess child;
  ASSERT_TRUE(test::Ok(child.Spawn(options)));
  ::close(wanted[1]);
  ::close(stray[0]);
  ::close(stray[1]);
  EXPECT_EQ(ReadUntilEof(wanted[0]), "ok\n");
  ::close(wanted[0]);
  ASSERT_TRUE(child.WaitExit(10000));
  // The script ends in "true" because its last descriptor check normally fails, and the shell
  // would otherwise exit with that check's status.
  EXPECT_EQ(child.DescribeStatus(), "exited with status 0");
}

TEST(ChildProcess, SourcesFarAboveTheTargetsArePlacedToo) {
  int a[2], b[2];
  ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(b, O_CLOEXEC), 0);
  // b's write end sits far above the targets.
  const int high = ::fcntl(b[1], F_DUPFD_CLOEXEC, 40);
  ::close(b[1]);
  // The two pipes carry different letters, so swapped descriptors would show up as well as missing
  // ones.
  auto options = Shell("echo A >&3; echo B >&4");
  options.Fds = {{a[1], 3}, {high, 4}};
  TChildProcess child;
  ASSERT_TRUE(test::Ok(child.Spawn(options)));
  ::close(a[1]);
  ::close(high);
  EXPECT_EQ(ReadUntilEof(a[0]), "A\n");
  EXPECT_EQ(ReadUntilEof(b[0]), "B\n");
  ::close(a[0]);
  ::close(b[0]);
  EXPECT_TRUE(child.WaitExit(10000));
}

TEST(ChildProcess, WritesOutputToTheFileAndTakesItsEnvironment) {
  // The process id in the name keeps test runs going on at the same time from sharing the file.
  const std::string file = std::filesystem::temp_directory_path() / ("lv-process-test-" + std::to_string(::getpid()));
  auto options = Shell("echo out $LV_PROBE; echo err >&2; exit 3");
  options.Env = EnvironmentWith({"HOME"}, {"LV_PROBE=set"});
  options.OutputFile = file;
  TChildProcess child;
  ASSERT_TRUE(test::Ok(child.Spawn(options)));
  ASSERT_TRUE(child.WaitExit(10000));
  EXPECT_EQ(child.DescribeStatus(), "exited with status 3");
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both streams land in the one file, in the order the shell wrote them; neither may overwrite
  // the other.
  EXPECT_EQ(text, "out set\nerr\n");
  std::filesystem::remove(file);
}

// A program that cannot be started must surface as an error from Spawn itself, not as the exit
// status of a child that ran briefly.
TEST(ChildProcess, AMissingProgramFailsTheSpawnWithItsName) {
  TSpawnOptions options;
  options.Path = "/nonexistent/program";
  TChildProcess child;
  const auto spawned = child.Spawn(options);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.Error().Code, TErrorCode::NotFound);
  EXPECT_NE(ToString(spawned.Error()).find("/nonexistent/program"), std::string::npos) << spawned.Error();
  EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, TerminateKillsWhatIgnoresTermAndTheWholeGroup) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // The shell ignores TERM and starts a grandchild in its own group; it tells us the pid.
  auto options = Shell("trap '' TERM; sleep 60 3>&- & echo $! >&3; exec 3>&-; wait");
  options.Fds = {{report[1], 3}};
  options.NewProcessGroup = true;
  TChildProcess child;
  ASSERT_TRUE(test::Ok(child.Spawn(options)));
  ::close(report[1]);
  // End of file comes early only because the script closes fd 3 in both the sleep and the shell; a
  // copy left open in either would hold this read back for as long as that process lives.
  const int grandchild = std::stoi(ReadUntilEof(report[0]));
  ::close(report[0]);
  // Opened while the grandchild still lives: it is not a child of this process, so waitpid could
  // not report its end.
  TProcessHandle grandchildHandle;
  ASSERT_TRUE(grandchildHandle.Open(grandchild));
  EXPECT_FALSE(child.WaitExit(0));

  const auto started = std::chrono::steady_clock::now();
  // An ignored TERM stays ignored across exec, so the sleep shrugs it off like the shell, and both
  // need the KILL that follows the 200 ms of grace. The five second limit is far below the 60
  // second sleep, so passing it means the processes were killed, not waited out.
  child.Terminate(200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.DescribeStatus(), "was killed by signal 9");
  EXPECT_TRUE(grandchildHandle.WaitExit(5000));
  EXPECT_FALSE(child.Signal(SIGTERM)) << "a reaped child is never signalled";
}

TEST(ChildProcess, DiesWithTheThreadThatSpawnedIt) {
  TChildProcess child;
  TResult<> spawned;
  // The spawning thread has ended once join returns, while the test's own thread lives on. The
  // shell execs the sleep, so the process that must die is the spawned one itself, long before its
  // 60 seconds are up.
  std::thread([&] { spawned = child.Spawn(Shell("exec sleep 60")); }).join();
  ASSERT_TRUE(spawned) << spawned.Error();
  EXPECT_TRUE(child.WaitExit(5000));
  EXPECT_EQ(child.DescribeStatus(), "was killed by signal 9");
}

TEST(ChildProcess, ASpawnAfterAnotherThreadReapedTheLastChildReadsItsState) {
  // One thread reaps while another starts the next child: Spawn's look at the last child is a
  // race the thread sanitizer reports unless it takes the lock.
  TChildProcess child;
  std::atomic<bool> done{false};
  // Waits in slices of 5 ms so that it notices the flag soon after the last start.
  std::thread reaper([&] {
    while (!done) child.WaitExit(5);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int spawned = 0;
  TError last;
  while (spawned < 20 && std::chrono::steady_clock::now() < deadline) {
    // A failed start is tried again until 20 have succeeded or the deadline passes; the last error
    // is kept for the failure message.
    const auto started = child.Spawn(Shell("exit 0"));
    if (started) ++spawned;
    else last = started.Error();
  }
  done = true;
  reaper.join();
  EXPECT_EQ(spawned, 20) << last;
}

TEST(ProcessHandle, WaitsForAnyProcessWithADeadline) {
  // This process cannot end during its own test, so both waits must run out: 0 only looks, 20
  // really waits.
  TProcessHandle self;
  ASSERT_TRUE(self.Open(::getpid()));
  EXPECT_GE(self.Fd(), 0);
  EXPECT_FALSE(self.WaitExit(0));
  EXPECT_FALSE(self.WaitExit(20));
  TProcessHandle none;
  // This number lies above the largest process id Linux hands out, so no process can have it.
  EXPECT_FALSE(none.Open(999999999));
}

TEST(Environment, RemovesAndOverrides) {
  ::setenv("LV_ENV_A", "1", 1);
  ::setenv("LV_ENV_B", "2", 1);
  const auto env = EnvironmentWith({"LV_ENV_A"}, {"LV_ENV_B=3", "LV_ENV_C=4"});
  // Compares whole entries, so an override must replace the old "LV_ENV_B=2" and not merely add a
  // second entry for the same name.
  auto count = [&](const std::string& entry) { return std::count(env.begin(), env.end(), entry); };
  EXPECT_EQ(count("LV_ENV_A=1"), 0);
  EXPECT_EQ(count("LV_ENV_B=2"), 0);
  EXPECT_EQ(count("LV_ENV_B=3"), 1);
  EXPECT_EQ(count("LV_ENV_C=4"), 1);
  ::unsetenv("LV_ENV_A");
  ::unsetenv("LV_ENV_B");
}

}  // namespace
}  // namespace lv
