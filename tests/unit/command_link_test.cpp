#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <sys/socket.h>
#include <thread>

#include "commands/xml_commands.h"
#include "hostlink/command_link.h"
#include "hostlink/framing.h"

namespace lv {
namespace {

using namespace std::chrono_literals;

// A host side for one command link: accepts it, checks "ACTN", then writes what the test says.
class CommandLinkTest : public ::testing::Test {
 protected:
  void Start(bool gateOpen = true) {
    FThread = TXmlCommandControlThread::Create(
        "127.0.0.1", FHost.Port(),
        [this](TXmlCommandControlThread*, const TXmlDocument& xml, bool& terminate) {
          std::unique_lock lock(FLock);
          ++FRunning;
          const std::string name = xml.Root().NodeName();
          if (name == "Fail") throw TCommandError("failing command");
          if (name == "Slow") std::this_thread::sleep_for(20ms);  // a long handler, not a synchronisation
          FSeen.push_back(name + (FRunning > 1 ? " overlapped" : ""));
          if (name == "Destroy" || name == "destroy") terminate = true;
          --FRunning;
          FChanged.notify_all();
        },
        TSynchronize{}, gateOpen);
    FLink = FHost.Accept(5000);
    ASSERT_TRUE(FLink.IsOpen());
    EXPECT_EQ(ReadMessage(FLink, 16).Payload, (std::vector<uint8_t>{'A', 'C', 'T', 'N'}));
  }

  void Send(std::string_view xml) { WriteMessage(FLink, xml); }
  void SendRaw(std::vector<uint8_t> bytes) { FLink.WriteAll(bytes); }

  bool WaitSeen(size_t count) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, 5s, [&] { return FSeen.size() >= count; });
  }
  bool WaitFinished() {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!FThread->Finished()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // The host sees the link closed: a read returns the peer's close.
  bool HostSeesClose() {
    uint8_t byte;
    return FLink.ReadSome(std::span(&byte, 1)) == 0;
  }

  TTcpListener FHost;
  TTcpSocket FLink;
  std::shared_ptr<TXmlCommandControlThread> FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FSeen;
  int FRunning = 0;
};

TEST_F(CommandLinkTest, CommandsRunInOrderOneAtATime) {
  Start();
  Send("<Slow/>");
  SendRaw({0, 0, 0, 0});  // zero-length: skipped
  Send("<A/>");
  Send("<B/>");
  ASSERT_TRUE(WaitSeen(3));
  EXPECT_EQ(FSeen, (std::vector<std::string>{"Slow", "A", "B"}));
  EXPECT_FALSE(FThread->Finished());
}

TEST_F(CommandLinkTest, DestroyEndsTheReader) {
  Start();
  // One write: the reader closes the link after "Destroy", so a second write could meet the close.
  std::vector<uint8_t> wire;
  for (const std::string_view xml : {std::string_view("<Destroy/>"), std::string_view("<After/>")}) {
    AppendLength(wire, xml.size());
    wire.insert(wire.end(), xml.begin(), xml.end());
  }
  SendRaw(wire);
  ASSERT_TRUE(WaitFinished());
  EXPECT_TRUE(HostSeesClose());
  EXPECT_EQ(FSeen, (std::vector<std::string>{"Destroy"}));
}

TEST_F(CommandLinkTest, EndingFaultsCloseTheLink) {
  const struct {
    const char* name;
    std::vector<uint8_t> wire;
  } cases[] = {
      {"malformed", {0, 0, 0, 3, '<', 'a', '>'}},
      {"failing handler", {0, 0, 0, 7, '<', 'F', 'a', 'i', 'l', '/', '>'}},
      {"oversized length", {0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FSeen.clear();
    Start();
    SendRaw(c.wire);
    ASSERT_TRUE(WaitFinished());
    EXPECT_TRUE(HostSeesClose());
    EXPECT_TRUE(FSeen.empty());
  }
}

// What arrived of a message before the host's close is still run; then the reader ends.
TEST_F(CommandLinkTest, TruncatedMessageRunsWhatArrivedThenEnds) {
  Start();
  SendRaw({0, 0, 0, 50, '<', 'Q', '/', '>'});
  ::shutdown(FLink.Fd(), SHUT_WR);
  ASSERT_TRUE(WaitSeen(1));
  EXPECT_EQ(FSeen, (std::vector<std::string>{"Q"}));
  ASSERT_TRUE(WaitFinished());
}

TEST_F(CommandLinkTest, NegativeLengthMessageRunsAtTheClose) {
  Start();
  SendRaw({0xFF, 0xFF, 0xFF, 0xFE, '<', 'Z', '/', '>'});
  ::shutdown(FLink.Fd(), SHUT_WR);
  ASSERT_TRUE(WaitSeen(1));
  EXPECT_EQ(FSeen, (std::vector<std::string>{"Z"}));
  ASSERT_TRUE(WaitFinished());
}

// Stop joins: the reader has ended when it returns, not some time later.
TEST_F(CommandLinkTest, StopEndsABlockedReader) {
  Start();
  FThread->Stop();
  EXPECT_TRUE(FThread->Finished());
  EXPECT_TRUE(HostSeesClose());
}

// Commands sent before the browser exists wait at the gate, in order; "Destroy" never waits.
TEST_F(CommandLinkTest, ClosedGateHoldsCommandsUntilOpened) {
  Start(false);
  Send("<A/>");
  Send("<B/>");
  FThread->OpenGate();
  ASSERT_TRUE(WaitSeen(2));
  EXPECT_EQ(FSeen, (std::vector<std::string>{"A", "B"}));
}

TEST_F(CommandLinkTest, DestroyPassesAClosedGate) {
  Start(false);
  Send("<destroy/>");
  ASSERT_TRUE(WaitFinished());
  EXPECT_EQ(FSeen, (std::vector<std::string>{"destroy"}));
}

TEST_F(CommandLinkTest, StopReleasesAReaderAtTheGate) {
  Start(false);
  Send("<A/>");
  FThread->Stop();
  EXPECT_TRUE(FThread->Finished());
  EXPECT_TRUE(FSeen.empty());
}

TEST(CommandLink, RefusedConnectionThrows) {
  uint16_t port;
  {
    TTcpListener gone;
    port = gone.Port();
  }
  EXPECT_THROW(TXmlCommandControlThread::Create("127.0.0.1", port, nullptr, TSynchronize{}), TNetError);
}

}  // namespace
}  // namespace lv
