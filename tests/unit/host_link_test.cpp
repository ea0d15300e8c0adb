#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <thread>

#include "hostlink/draw_link.h"
#include "hostlink/framing.h"
#include "platform/text/codepage.h"

namespace lv {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// A paint that changed the whole view. `rowStep`: bytes from a row to the one above it.
void SendWhole(THostLink& link, const uint8_t* bottomRow, ptrdiff_t rowStep, int width, int height) {
  const TFrameRect whole{0, 0, width, height};
  link.SendFrame(TFramePicture{bottomRow, rowStep, width, height}, std::span(&whole, 1));
}

// Everything one accepted connection carries until the peer closes it.
std::vector<uint8_t> ReadToClose(TTcpSocket& socket) {
  std::vector<uint8_t> all;
  uint8_t chunk[4096];
  for (size_t n; (n = socket.ReadSome(chunk)) > 0;) all.insert(all.end(), chunk, chunk + n);
  return all;
}

TEST(DrawLink, AnnouncesItselfAndStartsTheCommandLink) {
  TTcpListener host;
  THostLink link;
  std::string startedHost;
  uint16_t startedPort = 0;
  link.ConnectDrawLink(host.Port(), [&](const std::string& h, uint16_t p) {
    startedHost = h;
    startedPort = p;
  });
  TTcpSocket draw = host.Accept(5000);
  ASSERT_TRUE(draw.IsOpen());
  uint8_t first[8];
  ASSERT_EQ(draw.ReadAll(first), 8u);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 8), Bytes({0, 0, 0, 4, 0x44, 0x52, 0x41, 0x57}));
  EXPECT_EQ(startedHost, "127.0.0.1");
  EXPECT_EQ(startedPort, host.Port());
}

TEST(DrawLink, PortIsCutToItsLow16Bits) {
  TTcpListener host;
  THostLink link;
  // 65536 * 3 + port lands on port.
  link.ConnectDrawLink(static_cast<int32_t>(host.Port()) + 65536 * 3, nullptr);
  EXPECT_TRUE(host.Accept(5000).IsOpen());
}

TEST(DrawLink, NoPortMeansNoConnectionAtAll) {
  TTcpListener host;
  THostLink link;
  bool started = false;
  link.ConnectDrawLink(-1, [&](const std::string&, uint16_t) { started = true; });
  EXPECT_FALSE(started);
  link.SendConsoleMessage("hello");
  SendWhole(link, nullptr, 0, 0, 0);
  EXPECT_FALSE(host.Accept(200).IsOpen());
}

TEST(DrawLink, RefusedConnectionPropagates) {
  uint16_t port;
  {
    TTcpListener gone;
    port = gone.Port();
  }
  THostLink link;
  EXPECT_THROW(link.ConnectDrawLink(port, nullptr), TNetError);
}

TEST(DrawLink, FramesAndConsoleMessages) {
  TTcpListener host;
  THostLink link;
  link.ConnectDrawLink(host.Port(), nullptr);
  TTcpSocket draw = host.Accept(5000);
  ASSERT_TRUE(ReadMessage(draw, 16).Payload.size() == 4);

  SendWhole(link, nullptr, 0, 0, 0);  // before the first paint: the empty frame
  uint8_t empty[4];
  ASSERT_EQ(draw.ReadAll(empty), 4u);
  EXPECT_EQ(std::vector<uint8_t>(empty, empty + 4), Bytes({0, 0, 0, 0}));

  const uint8_t pixel[4] = {1, 2, 3, 4};
  SendWhole(link, pixel, 4, 1, 1);
  const TMessageRead frame = ReadMessage(draw, 1 << 20);
  EXPECT_EQ(frame.Payload.size(), 58u);

  link.SendConsoleMessage("hello");
  TTcpSocket console = host.Accept(5000);
  ASSERT_TRUE(console.IsOpen());
  EXPECT_EQ(ReadToClose(console), Bytes({0, 0, 0, 9, 0x43, 0x4D, 0x53, 0x47, 0x68, 0x65, 0x6C, 0x6C, 0x6F}));

  link.SendConsoleMessage("");  // nothing, not even a connection
  EXPECT_FALSE(host.Accept(200).IsOpen());
}

// The blue of the next 1 x 1 BMP frame, or nothing when none comes in time.
std::optional<uint8_t> NextPixelFrame(TTcpSocket& draw, int timeoutMs) {
  pollfd readable{draw.Fd(), POLLIN, 0};
  if (::poll(&readable, 1, timeoutMs) != 1) return std::nullopt;
  const TMessageRead frame = ReadMessage(draw, 1 << 20);
  if (frame.Payload.size() != 58) return std::nullopt;
  return frame.Payload[54];
}

// Under the cap the first paint goes at once and the last paint of a burst follows as the trailing
// frame, sent by the link's own thread: no paint comes after it to carry it.
TEST(DrawLink, UnderTheCapTheLastPaintOfABurstArrives) {
  TTcpListener host;
  THostLink link;
  link.UseFrames({-1, 2}, nullptr);
  link.ConnectDrawLink(host.Port(), nullptr);
  TTcpSocket draw = host.Accept(5000);
  ReadMessage(draw, 16);
  for (uint8_t blue = 1; blue <= 5; ++blue) {
    const uint8_t pixel[4] = {blue, 0, 0, 0};
    SendWhole(link, pixel, 4, 1, 1);
  }
  EXPECT_EQ(NextPixelFrame(draw, 10000), 1);
  std::optional<uint8_t> last;
  for (int frames = 0; frames < 4 && last != 5; ++frames) last = NextPixelFrame(draw, 10000);
  EXPECT_EQ(last, 5);
  link.Close();
}

TEST(DrawLink, AHostThatClosesEndsFramesAndConsoleForGood) {
  TTcpListener host;
  THostLink link;
  link.ConnectDrawLink(host.Port(), nullptr);
  {
    TTcpSocket draw = host.Accept(5000);
    ReadMessage(draw, 16);
  }  // the host closes the draw link
  const uint8_t pixel[4] = {};
  // Never throws; the first write after the close may still be accepted by the kernel.
  for (int i = 0; i < 3; ++i) SendWhole(link, pixel, 4, 1, 1);
  EXPECT_FALSE(link.DrawLinkConnected());
  link.SendConsoleMessage("late");
  EXPECT_FALSE(host.Accept(200).IsOpen());
}

// The engine thread never waits for console delivery: while the host takes no console connection
// the messages wait in the bounded queue, and what the host then takes comes in order, with a
// notice in place of those dropped, so that none is lost without a word.
TEST(DrawLink, ConsoleFloodNeverWaitsForTheHostAndKeepsOrder) {
  TTcpListener host;
  THostLink link;
  link.ConnectDrawLink(host.Port(), nullptr);
  TTcpSocket draw = host.Accept(5000);
  ReadMessage(draw, 16);
  const size_t total = 2 * kConsoleQueueMessages;
  for (size_t i = 0; i < total; ++i) link.SendConsoleMessage(std::to_string(i));

  const std::string noticeStart = "[lanternview dropped ";
  size_t next = 0;  // the number the next message must carry
  size_t notices = 0;
  while (next < total) {
    TTcpSocket console = host.Accept(10000);
    ASSERT_TRUE(console.IsOpen()) << "stopped after " << next;
    const std::vector<uint8_t> wire = ReadToClose(console);
    ASSERT_GE(wire.size(), 8u);
    const std::string text(wire.begin() + 8, wire.end());
    if (text.starts_with(noticeStart)) {
      ++notices;
      next += std::stoul(text.substr(noticeStart.size()));
    } else {
      ASSERT_EQ(text, std::to_string(next));
      ++next;
    }
  }
  EXPECT_EQ(next, total);
  EXPECT_GE(notices, 1u);
}

TEST(Framing, ReadTable) {
  const struct {
    const char* name;
    std::vector<uint8_t> wire;
    size_t limit;
    std::vector<uint8_t> payload;
    bool peerClosed;
    bool throws;
  } cases[] = {
      {"whole", Bytes({0, 0, 0, 2, 'h', 'i'}), 16, Bytes({'h', 'i'}), false, false},
      {"zero length", Bytes({0, 0, 0, 0}), 16, {}, false, false},
      {"truncated", Bytes({0, 0, 0, 5, 'a', 'b'}), 16, Bytes({'a', 'b'}), true, false},
      {"negative reads to close", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y', 'z'}), 16, Bytes({'x', 'y', 'z'}), true,
       false},
      {"over the limit", Bytes({0, 0, 1, 0}), 16, {}, false, true},
      {"negative over the limit", Bytes({0x80, 0, 0, 0, 1, 2, 3}), 2, {}, false, true},
      {"no length", Bytes({0, 0}), 16, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TTcpSocket reader(fds[0]);
    {
      TTcpSocket writer(fds[1]);
      writer.WriteAll(c.wire);
    }
    if (c.throws) {
      EXPECT_THROW(ReadMessage(reader, c.limit), TNetError);
      continue;
    }
    const TMessageRead read = ReadMessage(reader, c.limit);
    EXPECT_EQ(read.Payload, c.payload);
    EXPECT_EQ(read.PeerClosed, c.peerClosed);
  }
}

TEST(CodePage, ReplacesWhatTheCharsetLacks) {
  // "é" and "€" are missing from ASCII; each becomes one replacement, the rest stays.
  EXPECT_EQ(ConvertText("caf\xC3\xA9 \xE2\x82\xAC!", "UTF-8", "ASCII", "?"), "caf? ?!");
  EXPECT_EQ(ConvertText("caf\xC3\xA9", "UTF-8", "ISO-8859-1", "?"), "caf\xE9");
  EXPECT_EQ(ConvertText("bad \xFF byte", "UTF-8", "ISO-8859-1", "?"), "bad ? byte");
  EXPECT_EQ(ConvertText("caf\xE9", "ISO-8859-1", "UTF-8", "?"), "caf\xC3\xA9");
  EXPECT_EQ(ConvertText("", "UTF-8", "ASCII", "?"), "");
}

}  // namespace
}  // namespace lv
