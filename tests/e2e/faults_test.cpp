// Faults around lanternview: a host that goes away mid-frame, stops reading, floods commands or
// never takes the command link; engine processes that die under it. Each case is bounded, and
// the fixture checks that no process is left behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "e2e/host_harness.h"
#include "e2e/proc_info.h"
#include "hostlink/framing.h"
#include "platform/text/codepage.h"
#include "support/wait.h"

namespace lv::e2e {
namespace {

using test::WaitUntil;

bool IsAnimated(const host::TFrame& AFrame) { return AFrame.Pixel(0, 0).G == 0 && AFrame.Pixel(0, 0).R != 255; }

// Reads exactly ABytes.size() bytes, or fails at the deadline or the peer's close.
bool ReadWithin(TTcpSocket& ASocket, std::span<uint8_t> ABytes, std::chrono::steady_clock::time_point ADeadline) {
  size_t done = 0;
  while (done < ABytes.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now());
    pollfd p{ASocket.Fd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const size_t n = ASocket.ReadSome(ABytes.subspan(done));
    if (n == 0) return false;
    done += n;
  }
  return true;
}

// A host the test steers step by step: it accepts a connection only when asked.
class TRawHost {
 public:
  explicit TRawHost(int AReceiveBuffer = 0) {
    // Accepted sockets take the listener's buffer size, fixed from the first byte on.
    if (AReceiveBuffer > 0) ::setsockopt(FListener.Fd(), SOL_SOCKET, SO_RCVBUF, &AReceiveBuffer, sizeof AReceiveBuffer);
  }
  uint16_t Port() const { return FListener.Port(); }
  // The next connection and its first message (its tag), or an unopened socket at the deadline.
  std::pair<TTcpSocket, std::string> AcceptTagged(std::chrono::milliseconds ATimeout) {
    TTcpSocket socket = FListener.Accept(static_cast<int>(ATimeout.count()));
    if (!socket.IsOpen()) return {};
    uint8_t head[4];
    if (!ReadWithin(socket, head, std::chrono::steady_clock::now() + ATimeout)) return {};
    const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    std::vector<uint8_t> tag(std::min<uint32_t>(length, 64));
    if (!ReadWithin(socket, tag, std::chrono::steady_clock::now() + ATimeout)) return {};
    return {std::move(socket), std::string(tag.begin(), tag.end())};
  }
  void StopListening() { FListener.Shutdown(); }

 private:
  TTcpListener FListener;
};

// Waits until the host link's buffers hold more than a frame and have not changed for a second:
// lanternview is then inside a write that cannot finish until the host reads.
bool WaitForFullBuffers(uint16_t APort, size_t AFrameBytes, std::chrono::milliseconds ATimeout) {
  uint64_t last = 0;
  auto since = std::chrono::steady_clock::now();
  return WaitUntil(
      [&] {
        const uint64_t queued = QueuedTcpBytes(::getpid(), APort);
        const auto now = std::chrono::steady_clock::now();
        if (queued != last) {
          last = queued;
          since = now;
          return false;
        }
        return queued > AFrameBytes && now - since >= 1s;
      },
      ATimeout, 50ms);
}

void SendCommandOn(TTcpSocket& ALink, const std::string& AXml) { WriteMessage(ALink, ToHostCodePage(AXml)); }

class Faults : public THostHarness {
 protected:
  void StartAnimated() {
    ASSERT_NO_FATAL_FAILURE(StartUntilFirstFrame());
    SendCommand(host::LoadWebUrlCommand(kAnimatedPage));
    ASSERT_TRUE(WaitForFrame(IsAnimated)) << "the animated page never showed";
  }

  // The processes below lanternview whose arguments hold AWord.
  std::vector<pid_t> EngineProcesses(const std::string& AWord) {
    std::vector<pid_t> found;
    for (pid_t pid : Descendants(Lanternview().Pid()))
      if (CommandOf(pid).find(AWord) != std::string::npos) found.push_back(pid);
    return found;
  }
};

TEST_F(Faults, AHostThatClosesTheDrawLinkInsideAFrameLeavesLanternviewRunning) {
  // A small receive window: lanternview is still writing the frame when the host goes.
  TRawHost raw(64 * 1024);
  host::TLanternviewOptions options = DefaultOptions();
  options.DrawPort = raw.Port();
  StartLanternviewWith(options);
  auto [draw, drawTag] = raw.AcceptTagged(kLinkTimeout);
  ASSERT_EQ(drawTag, "DRAW");
  auto [command, commandTag] = raw.AcceptTagged(kLinkTimeout);
  ASSERT_EQ(commandTag, "ACTN");

  // Frames of 2000 x 1500 pixels (9 MB) are larger than every socket buffer on the way.
  SendCommandOn(command, host::WindowSizeCommand(2000, 1500));
  const uint32_t largeFrame = 54 + 2000 * 1500 * 3;
  const auto deadline = std::chrono::steady_clock::now() + kFrameTimeout;
  std::vector<uint8_t> payload;
  for (;;) {
    uint8_t head[4];
    ASSERT_TRUE(ReadWithin(draw, head, deadline)) << "no frame of 2000 x 1500";
    const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    // A third of it: the other two thirds are more than lanternview's send buffer holds.
    payload.resize(length == largeFrame ? length / 3 : length);
    ASSERT_TRUE(ReadWithin(draw, payload, deadline));
    if (length == largeFrame) break;
  }
  draw.Close();

  // Later paints find the link gone; commands still run, and Destroy ends it normally.
  SendCommandOn(command, host::LoadWebUrlCommand(kAnimatedPage));
  SendCommandOn(command, host::WindowSizeCommand(300, 200));
  SendCommandOn(command, host::JavaScriptCommand("console.log('after the draw link')"));
  EXPECT_TRUE(Lanternview().Running());
  SendCommandOn(command, host::DestroyCommand());
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), std::optional<int>(0)) << Lanternview().Output();
}

// The host reads nothing for 30 s: lanternview's memory stays within a few frames, and the queued
// bytes stop growing once the socket buffers are full.
TEST_F(Faults, AHostThatStopsReadingHoldsLanternviewsMemoryAndFramesResume) {
  ASSERT_NO_FATAL_FAILURE(StartAnimated());
  const size_t before = Host().Stats(false).Frames;
  ASSERT_TRUE(WaitFor([&](const host::THostStats& s) { return s.Frames > before + 20; }, kReactionTimeout));
  const size_t frameBytes = Host().Stats(false).LastFrame->size();
  const long baseline = StatusNumber(Lanternview().Pid(), "VmRSS").value_or(0);

  Host().PauseDrawReading(true);
  const auto pause = 30s;
  const auto start = std::chrono::steady_clock::now();
  long peak = baseline;
  uint64_t queuedEarlier = 0, queued = 0;
  while (std::chrono::steady_clock::now() - start < pause) {
    peak = std::max(peak, StatusNumber(Lanternview().Pid(), "VmRSS").value_or(0));
    queued = QueuedTcpBytes(::getpid(), Host().Port());
    if (std::chrono::steady_clock::now() - start < pause - 2s) queuedEarlier = queued;
    std::this_thread::sleep_for(100ms);  // the sampling interval, not a synchronisation
  }
  const size_t paused = Host().Stats(false).Frames;
  Host().PauseDrawReading(false);

  EXPECT_GT(queued, frameBytes) << "the socket buffers never held a whole frame";
  EXPECT_EQ(queued, queuedEarlier) << "lanternview was still writing at the end of the pause";
  const long grownKiB = peak - baseline;
  EXPECT_LT(static_cast<size_t>(std::max(grownKiB, 0L)) * 1024, 4 * frameBytes)
      << "resident memory grew by " << grownKiB << " KiB while the host did not read; a frame is " << frameBytes
      << " bytes, " << queued << " bytes were queued";
  EXPECT_TRUE(WaitFor([&](const host::THostStats& s) { return s.Frames > paused + 20; }, kReactionTimeout))
      << "frames did not resume";
  std::cout << "[ MEASURED ] baseline " << baseline << " KiB, peak " << peak << " KiB, queued " << queued
            << " bytes, frame " << frameBytes << " bytes\n";
}

TEST_F(Faults, DestroyEndsLanternviewWhileTheHostIsNotReading) {
  ASSERT_NO_FATAL_FAILURE(StartAnimated());
  const size_t frameBytes = Host().Stats(false).LastFrame->size();
  Host().PauseDrawReading(true);
  ASSERT_TRUE(WaitForFullBuffers(Host().Port(), frameBytes, kReactionTimeout));
  SendCommand(host::DestroyCommand());
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), std::optional<int>(0)) << Lanternview().Output();
}

TEST_F(Faults, TenThousandCommandsSentBackToBackAllRun) {
  ASSERT_NO_FATAL_FAILURE(StartUntilFirstFrame());
  SendCommand(host::JavaScriptCommand("window.counted = 0"));
  const int count = 10'000;
  for (int i = 0; i < count; ++i) SendCommand(host::JavaScriptCommand("window.counted++"));
  SendCommand(host::JavaScriptCommand("console.log('counted ' + window.counted)"));
  EXPECT_TRUE(WaitForConsole("counted " + std::to_string(count), 120s));
}

// A dead renderer is said once on stderr, and our error page stands in for the browser's own
// until the host loads something else.
TEST_F(Faults, AKilledRendererShowsOurErrorPageUntilTheNextLoad) {
  ASSERT_NO_FATAL_FAILURE(StartAnimated());
  const std::vector<pid_t> renderers = EngineProcesses("--type=renderer");
  ASSERT_FALSE(renderers.empty());
  for (pid_t pid : renderers) ::kill(pid, SIGKILL);
  for (pid_t pid : renderers) EXPECT_TRUE(EndsWithin(pid, kProcessEndTimeout)) << CommandOf(pid);

  const std::string said = "lanternview: the page's renderer process ended";
  EXPECT_TRUE(WaitUntil([&] { return Lanternview().Output().find(said) != std::string::npos; }, kReactionTimeout))
      << Lanternview().Output();
  // Asked again until the error page's renderer answers; a dead one answers nothing.
  std::optional<std::string> shown;
  const auto deadline = std::chrono::steady_clock::now() + kReactionTimeout;
  for (int asked = 1; !shown && std::chrono::steady_clock::now() < deadline; ++asked) {
    const std::string tag = "shown" + std::to_string(asked) + ": ";
    SendCommand(host::JavaScriptCommand("console.log('" + tag + "' + document.body.innerText)"));
    shown = WaitForConsoleStarting(tag, 0, 2s);
  }
  ASSERT_TRUE(shown) << "the page never answered after its renderer died";
  EXPECT_NE(shown->find("Failed to load URL data:text/html,"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("(-2)"), std::string::npos) << *shown;
  const std::string output = Lanternview().Output();
  EXPECT_EQ(output.find(said), output.rfind(said)) << "said more than once:\n" << output;

  constexpr host::TRgb kAfter{30, 140, 70};
  SendCommand(host::LoadWebUrlCommand("data:text/html,<body style='background:rgb(30,140,70)'>"));
  EXPECT_TRUE(WaitForFrame([&](const host::TFrame& f) { return f.Pixel(5, 5) == kAfter; }, kReactionTimeout))
      << "no frame of the page loaded after the renderer was killed";
  EXPECT_TRUE(Lanternview().Running());
  EXPECT_FALSE(EngineProcesses("--type=renderer").empty());
}

TEST_F(Faults, AKilledEngineProcessEndsLanternviewWithCode2SayingWhy) {
  const struct {
    const char* name;
    std::string arguments;  // what the process's arguments hold
    std::string why;        // in lanternview's stderr line
  } cases[] = {
      {"the browser", "--remote-debugging-pipe", "the browser process"},
      {"the X server", "Xvfb", "the X server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartUntilFirstFrame());
    const std::vector<pid_t> engine = Descendants(Lanternview().Pid());
    std::vector<pid_t> victims;
    for (pid_t pid : engine)
      if (CommandOf(pid).find(c.arguments) != std::string::npos && CommandOf(pid).find("--type=") == std::string::npos)
        victims.push_back(pid);
    std::string commands;
    for (pid_t pid : engine) commands += CommandOf(pid).substr(0, 80) + "\n";
    ASSERT_EQ(victims.size(), 1u) << commands;
    ASSERT_EQ(::kill(victims[0], SIGKILL), 0);
    EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), std::optional<int>(2));
    const std::string output = Lanternview().Output();
    EXPECT_NE(output.find("lanternview: " + c.why), std::string::npos) << output;
    for (pid_t pid : engine) EXPECT_TRUE(EndsWithin(pid, kProcessEndTimeout)) << "still running: " << CommandOf(pid);
  }
}

// The command link is the second connection. A host that leaves it waiting in the listen queue
// still gets frames; a host that stops listening gets a lanternview that runs on without commands
// (its command link refused or reset). Either way the host is not held up, and when the host
// ends, so does lanternview with everything it started.
TEST_F(Faults, AHostThatNeverAcceptsTheCommandLink) {
  for (const bool stopListening : {false, true}) {
    SCOPED_TRACE(stopListening ? "the host stops listening" : "the host leaves it in the queue");
    TRawHost raw;
    TFakeParent parent;
    host::TLanternviewOptions options = DefaultOptions();
    options.DrawPort = raw.Port();
    options.PassParentId = false;
    options.ExtraArgs = {"-parentID=" + std::to_string(parent.Pid())};
    StartLanternviewWith(options);
    auto [draw, tag] = raw.AcceptTagged(kLinkTimeout);
    ASSERT_EQ(tag, "DRAW");
    if (stopListening) raw.StopListening();

    // Frames come when the command link is only queued.
    if (!stopListening) {
      const auto deadline = std::chrono::steady_clock::now() + kFrameTimeout;
      uint32_t length = 0;
      while (length == 0) {
        uint8_t head[4];
        ASSERT_TRUE(ReadWithin(draw, head, deadline)) << "no frame while the command link waits";
        length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
      }
    }
    // The engine started in both cases (it starts before the links).
    std::vector<pid_t> engine;
    ASSERT_TRUE(WaitUntil([&] {
      engine = Descendants(Lanternview().Pid());
      return engine.size() >= 2;
    }, kLinkTimeout));
    EXPECT_TRUE(Lanternview().Running());
    parent.End();
    EXPECT_EQ(Lanternview().WaitExit(kReactionTimeout), std::optional<int>(1)) << Lanternview().Output();
    for (pid_t pid : engine) EXPECT_TRUE(EndsWithin(pid, kProcessEndTimeout)) << "still running: " << CommandOf(pid);
  }
}

}  // namespace
}  // namespace lv::e2e
