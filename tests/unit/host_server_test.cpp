/*
 * Runs a THostServer inside the test process and drives it through loopback TCP sockets that write
 * what the viewer would write. A message is a four-byte big-endian length followed by its payload,
 * and the first payload on a connection decides whether the server counts it as a draw, command,
 * console or unknown link. The server works concurrently with the test, so the tests use WaitFor
 * on the counters before they check a Stats() snapshot. Calls that are meant to block run through
 * std::async, which lets the test thread act as the reader or measure the time.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "host/frame.h"
#include "host/host_server.h"
#include "hostlink/bmp.h"
#include "hostlink/framing.h"

// The test plays lanternview: plain sockets that connect and write what lanternview writes.
namespace lv::host {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 10s;

std::vector<uint8_t> Bytes(std::string_view AText) { return {AText.begin(), AText.end()}; }

// Returns once the message is written, which says nothing about the server having read it; callers
// that depend on that must wait on a counter. Dropping the returned socket closes the connection.
TTcpSocket Connect(const THostServer& AServer, std::string_view AFirstMessage) {
  TTcpSocket socket;
  socket.Connect("127.0.0.1", AServer.Port());
  WriteMessage(socket, AFirstMessage);
  return socket;
}

TEST(HostServer, TellsTheLinksApartByTheirFirstMessage) {
  THostServer server;
  TTcpSocket draw = Connect(server, "DRAW");
  // Waiting for the draw link before the next connect fixes the accept order, which the indexes 1
  // and 2 below rely on.
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return s.DrawLinks == 1; }, kDeadline));
  TTcpSocket command = Connect(server, "ACTN");
  Connect(server, "CMSGhello");  // closed at once, as lanternview does
  {
    TTcpSocket truncated;
    truncated.Connect("127.0.0.1", server.Port());
    // Announces ten bytes, sends three and closes at the end of the block, so the first message
    // never completes and the link counts as unknown.
    truncated.WriteAll(std::vector<uint8_t>{0, 0, 0, 10, 'C', 'M', 'S'});
  }
  // Fixes the order of the two unknown links before "HELO" connects, for the UnknownHead check
  // below.
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return s.UnknownLinks == 1; }, kDeadline));
  Connect(server, "HELO");
  ASSERT_TRUE(server.WaitFor(
      [](const THostStats& s) {
        // The counters are tested first because back() on an empty container is undefined.
        return s.CommandLinks == 1 && s.UnknownLinks == 2 && s.ConsoleLinks == 1 && s.Console.back().PeerClosed;
      },
      kDeadline));

  const THostStats stats = server.Stats();
  EXPECT_EQ(stats.Connections, 5u);
  // The draw and command heads keep the four length bytes, while UnknownHead below holds the
  // payload alone.
  EXPECT_EQ(stats.DrawHead, (std::vector<uint8_t>{0, 0, 0, 4, 'D', 'R', 'A', 'W'}));
  EXPECT_EQ(stats.CommandHead, (std::vector<uint8_t>{0, 0, 0, 4, 'A', 'C', 'T', 'N'}));
  EXPECT_EQ(stats.DrawAcceptIndex, 1u);
  EXPECT_EQ(stats.CommandAcceptIndex, 2u);
  EXPECT_TRUE(stats.DrawLinkOpen);
  EXPECT_TRUE(stats.CommandLinkOpen);
  ASSERT_EQ(stats.Console.size(), 1u);
  EXPECT_EQ(stats.Console[0].Text, "hello");
  // The length is 9: four bytes of tag and five of "hello".
  EXPECT_EQ(stats.Console[0].Wire, (std::vector<uint8_t>{0, 0, 0, 9, 'C', 'M', 'S', 'G', 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(stats.UnknownHead, Bytes("HELO"));
}

TEST(HostServer, RecordsBytesThatFollowAConsoleMessage) {
  THostServer server;
  {
    TTcpSocket console = Connect(server, "CMSGa");
    // Written raw, with no length of its own, so it lies beyond the five bytes the console message
    // announced.
    console.WriteAll(std::vector<uint8_t>{0xEE});
  }
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return !s.Console.empty() && s.Console[0].PeerClosed; },
                             kDeadline));
  EXPECT_EQ(server.Stats().Console[0].Wire, (std::vector<uint8_t>{0, 0, 0, 5, 'C', 'M', 'S', 'G', 'a', 0xEE}));
}

TEST(HostServer, DeliversEveryFrameInOrder) {
  std::mutex mutex;
  std::vector<size_t> sizes;
  THostHandlers handlers;
  // The lock is needed because the handler's thread need not be the test's own.
  handlers.OnFrame = [&](const std::shared_ptr<const std::vector<uint8_t>>& frame) {
    std::lock_guard lock(mutex);
    sizes.push_back(frame->size());
  };
  THostServer server(handlers);
  TTcpSocket draw = Connect(server, "DRAW");
  // A zero length with no payload: it counts as a frame and as an empty one, and reaches the
  // handler with size 0.
  WriteMessage(draw, std::string_view());
  const std::vector<uint8_t> pixels(4 * 2 * 4, 0x80);
  std::vector<uint8_t> small;
  EncodeFrameMessage(pixels.data(), 4, 2, small);
  std::vector<uint8_t> wide;
  EncodeFrameMessage(std::vector<uint8_t>(5 * 3 * 4, 0x20).data(), 5, 3, wide);
  // EncodeFrameMessage has already put the length in front, so WriteMessage would add a second
  // one.
  draw.WriteAll(small);
  draw.WriteAll(wide);
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return s.Frames == 3; }, kDeadline));

  const THostStats stats = server.Stats();
  EXPECT_EQ(stats.EmptyFrames, 1u);
  // Each encoded message loses its four length bytes here; the empty frame adds nothing.
  EXPECT_EQ(stats.FrameBytes, small.size() - 4 + wide.size() - 4);
  const TFrame last = TFrame::Decode(stats.LastFrame);
  EXPECT_EQ(last.Width(), 5);
  EXPECT_EQ(last.Pixel(4, 2), (TRgb{0x20, 0x20, 0x20}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(sizes, (std::vector<size_t>{0, small.size() - 4, wide.size() - 4}));
}

TEST(HostServer, SendsCommandsOnceTheCommandLinkExists) {
  THostServer server;
  EXPECT_THROW(server.SendCommand("<Destroy/>", 1ms), TNetError);

  // May start before the command link exists, in which case the call has to wait for the link
  // instead of failing.
  auto early = std::async(std::launch::async, [&] { server.SendCommand("<JavaScript>1</JavaScript>", kDeadline); });
  TTcpSocket command = Connect(server, "ACTN");
  early.get();
  server.SendRaw({});
  EXPECT_EQ(ReadMessage(command, 1024).Payload, Bytes("<JavaScript>1</JavaScript>"));
  EXPECT_TRUE(ReadMessage(command, 1024).Payload.empty());

  command.Close();
  // Until the server has noticed the close, a send could still go to a link it believes open.
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return !s.CommandLinkOpen; }, kDeadline));
  EXPECT_THROW(server.SendCommand("<Destroy/>", 1ms), TNetError);
}

// A lanternview that stops reading its command link fails the host's write at the timeout
// instead of holding the caller for ever.
TEST(HostServer, ACommandLanternviewDoesNotReadFailsAtTheTimeout) {
  THostServer server;
  TTcpSocket command = Connect(server, "ACTN");
  // With the link already open, the 300 ms below are spent on the write and not on waiting for a
  // link.
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return s.CommandLinkOpen; }, kDeadline));
  const std::vector<uint8_t> payload(64 << 20, ' ');  // far more than both socket buffers hold
  auto send = std::async(std::launch::async, [&] { server.SendRaw(payload, 300ms); });
  const bool ended = send.wait_for(kDeadline) == std::future_status::ready;
  // Must come before the assertion: a failed ASSERT leaves the function, and the destructor of a
  // std::async future blocks until its task ends.
  if (!ended) command.Close();  // unread bytes reset the link, which frees the blocked write
  ASSERT_TRUE(ended) << "the write did not end at its timeout";
  EXPECT_THROW(send.get(), TNetError);
}

TEST(HostServer, ClosingTheDrawLinkIsSeenByLanternview) {
  THostServer server;
  TTcpSocket draw = Connect(server, "DRAW");
  TTcpSocket command = Connect(server, "ACTN");
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return s.DrawLinkOpen && s.CommandLinkOpen; }, kDeadline));

  server.CloseDrawLink();
  uint8_t byte;
  // Zero bytes read means end-of-file.
  EXPECT_EQ(draw.ReadSome(std::span(&byte, 1)), 0u);
  EXPECT_FALSE(draw.Connected());
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return !s.DrawLinkOpen; }, kDeadline));
  EXPECT_TRUE(server.Stats().CommandLinkOpen);
}

TEST(HostServer, APausedHostReadsNoFramesUntilResumed) {
  THostServer server;
  // Paused before the link exists, so no frame can slip through first.
  server.PauseDrawReading(true);
  TTcpSocket draw = Connect(server, "DRAW");
  // Far more than the socket buffers hold, so the writer blocks until the host reads again.
  const std::vector<uint8_t> big(32u << 20, 1);
  auto writer = std::async(std::launch::async, [&] { WriteMessage(draw, big); });
  EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(server.Stats().Frames, 0u);

  server.PauseDrawReading(false);
  writer.get();
  EXPECT_TRUE(server.WaitFor([&](const THostStats& s) { return s.Frames == 1 && s.FrameBytes == big.size(); }, kDeadline));
}

TEST(HostServer, StopEndsEveryLinkAndReturns) {
  THostServer server;
  TTcpSocket draw = Connect(server, "DRAW");
  TTcpSocket command = Connect(server, "ACTN");
  TTcpSocket console = Connect(server, "CMSGstill open");
  // Sends no first message, so Stop has to end a link whose kind is still undecided.
  TTcpSocket silent;
  silent.Connect("127.0.0.1", server.Port());
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return s.ConsoleLinks == 1 && s.CommandLinks == 1; }, kDeadline));

  server.Stop();
  uint8_t byte;
  for (TTcpSocket* socket : {&draw, &command, &console, &silent}) EXPECT_EQ(socket->ReadSome(std::span(&byte, 1)), 0u);
  EXPECT_THROW(server.SendCommand("<Destroy/>", 1ms), TNetError);
}

}  // namespace
}  // namespace lv::host
