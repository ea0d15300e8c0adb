/*
 * Runs lanternview against a host inside the test process, lets a test wait for what that host
 * received, and fails the test if processes, undecodable frames or link errors remain at its end.
 * Frames and console messages reach the fixture through handlers given to the host at set-up,
 * while the waits examine the host's statistics until a deadline. The end follows a fixed order:
 * lanternview is killed and its output kept, the host stops, leftover children are reaped, and
 * only then are the host's records checked.
 */
#include "e2e/host_harness.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

namespace lv::e2e {
namespace {

// Filled in before the child is reaped, so a stray can still be named in the failure after it was
// killed.
struct TChildInfo {
  pid_t Pid = 0;
  pid_t Group = 0;
  std::string Command;
};

// Every process whose parent is this one: the children we started and, because this process is
// a subreaper, every orphan of theirs.
std::vector<TChildInfo> Children() {
  // Only a snapshot: a grandchild becomes ours when its own parent ends, so ReapStrays asks again
  // until the list is empty.
  std::vector<TChildInfo> result;
  for (const TProcStat& process : ProcessTable())
    if (process.Parent == ::getpid()) result.push_back({process.Pid, process.Group, CommandOf(process.Pid)});
  return result;
}

// A longer text loses its start and gains three dots, so the result can be ALength + 3 bytes:
// "abcdef" with 3 gives "...def".
std::string Tail(const std::string& AText, size_t ALength) {
  return AText.size() <= ALength ? AText : "..." + AText.substr(AText.size() - ALength);
}

}  // namespace

void THostHarness::SetUp() {
  // Orphans of lanternview's processes become ours, so TearDown can find every one left over.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A parameterised test's names hold slashes: one folder, not a tree whose top stays behind.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("lv_e2e_") + test->test_suite_name() + "_" + test->name();
  // Suite "All/Links" with test "Opens/0" gives lv_e2e_All_Links_Opens_0.
  std::replace(name.begin(), name.end(), '/', '_');
  FDirHolder.emplace(name);
  host::THostHandlers handlers;
  handlers.OnFrame = [this](const auto& frame) { OnFrame(frame); };
  handlers.OnConsole = [this](const host::TConsoleMessage& message) { OnConsoleMessage(message); };
  handlers.OnSharedFrame = [this](host::TSharedFrame frame) { OnSharedFrame(std::move(frame)); };
  FHost = std::make_unique<host::THostServer>(std::move(handlers));
}

void THostHarness::TearDown() {
  if (FLanternview) KillLanternview();
  if (FHost) FHost->Stop();
  ReapStrays();
  {
    // OnFrame writes these two under the same mutex.
    std::lock_guard lock(FInvalidMutex);
    EXPECT_EQ(FInvalidFrames, 0u) << "first invalid frame: " << FFirstInvalid;
  }
  if (FHost) {
    const host::THostStats stats = FHost->Stats(false);
    EXPECT_EQ(stats.DrawError, "");
    EXPECT_EQ(stats.FrameSocketError, "") << "the host gave the frame socket up";
    EXPECT_EQ(stats.CommandBytesReceived, 0u) << "lanternview sent bytes on the command link";
  }
  // KillLanternview fills FLastOutput, so after several starts in one test this is the output of
  // the last one. Failures added by the checks above count too.
  if (HasFailure() && !FLastOutput.empty())
    std::cerr << "---- lanternview output (tail) ----\n" << Tail(FLastOutput, 6000) << "\n----\n";
  FDirHolder.reset();
}

std::string THostHarness::LanternviewPath() const { return std::string(LV_BINARY_DIR) + "/lanternview"; }

// Needs SetUp to have run, for the host and the folder. Every start in a test gets the same output
// path.
host::TLanternviewOptions THostHarness::DefaultOptions(bool AWithDrawPort) const {
  host::TLanternviewOptions options;
  options.Executable = LanternviewPath();
  if (AWithDrawPort) options.DrawPort = FHost->Port();
  options.SharedMemoryFrames = FSharedMemory;
  options.OutputPath = (*FDirHolder / "lanternview.out").string();
  return options;
}

host::TLanternview& THostHarness::StartLanternview(std::vector<std::string> AExtraArgs, bool AWithDrawPort) {
  host::TLanternviewOptions options = DefaultOptions(AWithDrawPort);
  options.ExtraArgs = std::move(AExtraArgs);
  return StartLanternviewWith(std::move(options));
}

host::TLanternview& THostHarness::StartLanternviewWith(host::TLanternviewOptions AOptions) {
  // One lanternview at a time: a reference returned by an earlier start is dangling from here on.
  if (FLanternview) KillLanternview();
  FLanternview = std::make_unique<host::TLanternview>(std::move(AOptions));
  // A negative descriptor means there is no frame socket to hand to the host.
  if (const int frameSocket = FLanternview->TakeFrameSocket(); frameSocket >= 0) FHost->ReceiveSharedFrames(frameSocket);
  return *FLanternview;
}

TFakeParent::TFakeParent() : FPid(::fork()) {
  // The child must never return into the test's code; it sleeps until End kills it.
  if (FPid == 0) {
    ::pause();
    ::_exit(0);
  }
}

void TFakeParent::End() {
  // FPid is -1 after a failed fork or an earlier End, and kill(-1) would signal every process we
  // may signal.
  if (FPid <= 0) return;
  ::kill(FPid, SIGKILL);
  // Reaping matters: until then the killed child stays in the process table as a zombie.
  while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
  }
  FPid = -1;
}

void THostHarness::StartUntilFirstFrame() {
  // The host outlives a restart within one test, so its counters are compared with their values
  // before this start; testing for more than zero would accept the previous run's links.
  const host::THostStats before = Host().Stats(false);
  StartLanternview();
  ASSERT_TRUE(WaitFor(
      [&](const host::THostStats& s) {
        return s.DrawLinks > before.DrawLinks && s.CommandLinks > before.CommandLinks && s.CommandLinkOpen &&
               s.Frames > before.Frames && s.LastFrame && !s.LastFrame->empty();
      },
      kFrameTimeout))
      << Lanternview().Output();
}

void THostHarness::KillLanternview() {
  // A frame cut short by our own kill is no fault of lanternview's: the host lets go of the draw
  // link first, so a truncated frame is not reported.
  if (FHost) FHost->CloseDrawLink();
  FLanternview->Kill();
  // The output has to be read before the object is released.
  FLastOutput = FLanternview->Output();
  FLanternview.reset();
}

::testing::AssertionResult THostHarness::WaitForLinks(std::chrono::milliseconds ATimeout) {
  // Counts links since the host was created, so after a second start in the same test this can
  // succeed at once.
  if (WaitFor([](const host::THostStats& s) { return s.DrawLinks > 0 && s.CommandLinks > 0; }, ATimeout))
    return ::testing::AssertionSuccess();
  const host::THostStats stats = FHost->Stats(false);
  return ::testing::AssertionFailure() << "after " << ATimeout.count() << " ms: draw links " << stats.DrawLinks
                                       << ", command links " << stats.CommandLinks << ", connections "
                                       << stats.Connections;
}

std::optional<host::TFrame> THostHarness::WaitForFrame(const std::function<bool(const host::TFrame&)>& APredicate,
                                                       std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  // Holding the last frame examined keeps its buffer alive, so a new frame cannot have the same
  // address and be mistaken for it.
  std::shared_ptr<const std::vector<uint8_t>> seen;
  for (;;) {
    std::shared_ptr<const std::vector<uint8_t>> latest;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool arrived = WaitFor(
        [&](const host::THostStats& s) {
          // The first round accepts a frame that was already there. Only the latest is looked at,
          // so frames that come and go between two looks are skipped; WatchFrames is for those.
          if (!s.LastFrame || s.LastFrame == seen || s.LastFrame->empty()) return false;
          latest = s.LastFrame;
          return true;
        },
        std::max(left, std::chrono::milliseconds(0)));
    if (!arrived) return std::nullopt;
    seen = latest;
    try {
      host::TFrame frame = host::TFrame::Decode(latest);
      if (APredicate(frame)) return frame;
    } catch (const host::TFrameError&) {
      // OnFrame has recorded it; TearDown reports it.
    }
  }
}

// Matches the whole text, and also messages that came before the call, so a repeated text finds
// the earlier one.
std::optional<host::TConsoleMessage> THostHarness::WaitForConsole(const std::string& AText,
                                                                  std::chrono::milliseconds ATimeout) {
  std::optional<host::TConsoleMessage> found;
  WaitFor(
      [&](const host::THostStats& s) {
        for (const host::TConsoleMessage& message : s.Console)
          if (message.Text == AText && message.PeerClosed) {
            found = message;
            return true;
          }
        return false;
      },
      ATimeout);
  return found;
}

// Pass LastConsoleId() taken before the command to ignore older answers. Prefix "shown1: " on
// "shown1: abc" returns "abc".
std::optional<std::string> THostHarness::WaitForConsoleStarting(const std::string& APrefix, uint64_t AAfterId,
                                                                std::chrono::milliseconds ATimeout) {
  std::optional<std::string> found;
  WaitFor(
      [&](const host::THostStats& s) {
        for (const host::TConsoleMessage& message : s.Console)
          if (message.Id > AAfterId && message.PeerClosed && message.Text.starts_with(APrefix)) {
            found = message.Text.substr(APrefix.size());
            return true;
          }
        return false;
      },
      ATimeout);
  return found;
}

uint64_t THostHarness::LastConsoleId() {
  const host::THostStats stats = FHost->Stats();
  return stats.Console.empty() ? 0 : stats.Console.back().Id;
}

void THostHarness::OnFrame(const std::shared_ptr<const std::vector<uint8_t>>& AFrame) {
  if (AFrame->empty()) return;  // the frame before the first paint
  try {
    const host::TFrame frame = host::TFrame::Decode(AFrame);
    std::lock_guard lock(FWatchMutex);
    if (FFrameWatch) FFrameWatch(frame);
  } catch (const host::TFrameError& e) {
    std::lock_guard lock(FInvalidMutex);
    // Only the first error text is kept; later ones just raise the count.
    if (FInvalidFrames++ == 0) FFirstInvalid = e.what();
  }
}

// Waits for a running watch to return, so once this is back the old one is not called again. An
// empty function ends the watching.
void THostHarness::WatchFrames(std::function<void(const host::TFrame&)> AWatch) {
  std::lock_guard lock(FWatchMutex);
  FFrameWatch = std::move(AWatch);
}

void THostHarness::ReapStrays() {
  // Processes that end on their own once lanternview is gone (the engine's helpers watch their
  // parent) get this long; whatever still runs after it has escaped the process group.
  const auto grace = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> strays;
  // Killing one child can hand us its orphans, hence further rounds; the limit keeps this from
  // going on forever.
  for (int round = 0; round < 50; ++round) {
    const std::vector<TChildInfo> children = Children();
    if (children.empty()) break;
    for (const TChildInfo& child : children) {
      // The grace is shared by all children and rounds: if the first takes 7 s to end, the next
      // has 3 s, and after 10 s the rest get none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(grace - std::chrono::steady_clock::now());
      if (!EndsWithin(child.Pid, std::max(left, std::chrono::milliseconds(0)))) {
        strays.push_back(std::to_string(child.Pid) + " (group " + std::to_string(child.Group) + "): " + child.Command);
        ::kill(child.Pid, SIGKILL);
      }
      // An unreaped child would turn up in Children() again in the next round.
      while (::waitpid(child.Pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  for (const std::string& stray : strays) ADD_FAILURE() << "process left running after the test: " << stray;
}

}  // namespace lv::e2e
