/*
 * Checks the frame messages byte by byte, then the test for a usable socket, then TShmFrameLink
 * over a real socket pair with the test as the host. A new view size brings a RING message with
 * the buffers' descriptors, each frame a FRAM message with a buffer index, and the host answers
 * DONE to give that buffer back. The host must take RING and map its buffers before it can look at
 * a frame. Replies are handled while the test goes on, so it waits for messages with a deadline.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "hostlink/frame_wire.h"
#include "hostlink/shm_frame_link.h"
#include "support/packet.h"
#include "support/wait.h"

namespace lv {
namespace {

// Lets one list mix tag letters and numbers; each value is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

TEST(FrameWire, RingAndFrameMessagesAreLittleEndianAndExact) {
  // The last field is 64 bits wide and goes low half first: 6, then 5. The others after the tag
  // are 32 bits, which makes 32 bytes in all.
  EXPECT_EQ(EncodeRingMessage({2, 3, 0x0102, 0x0304, 0x0408, 0x0000000500000006}),
            Bytes({'R', 'I', 'N', 'G', 2, 0, 0, 0, 3, 0, 0, 0, 2, 1, 0, 0, 4, 3, 0, 0, 8, 4, 0, 0, 6, 0, 0, 0, 5, 0, 0, 0}));
  // 640 is 0x0280, hence 0x80, 2. The number before the rectangle is the count of rectangles; each
  // adds 16 bytes to the 24 before it.
  EXPECT_EQ(EncodeFrameNotice({7, 1, 640, 480, {{1, 2, 3, 4}}}),
            Bytes({'F', 'R', 'A', 'M', 7, 0, 0, 0, 1, 0, 0, 0, 0x80, 2, 0, 0, 0xE0, 1, 0, 0, 1, 0, 0, 0,
                   1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(EncodeFrameNotice({1, kNoBuffer, 0, 0, {}}),
            Bytes({'F', 'R', 'A', 'M', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FrameWire, DoneIsTwelveBytesWithItsTag) {
  const struct {
    const char* name;
    std::vector<uint8_t> message;
    std::optional<TDoneNotice> expected;
  } cases[] = {
      {"done", Bytes({'D', 'O', 'N', 'E', 3, 0, 0, 0, 2, 0, 0, 0}), TDoneNotice{3, 2}},
      {"large numbers", Bytes({'D', 'O', 'N', 'E', 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}), TDoneNotice{0x04030201, kNoBuffer}},
      {"other tag", Bytes({'d', 'O', 'N', 'E', 3, 0, 0, 0, 2, 0, 0, 0}), std::nullopt},
      {"short", Bytes({'D', 'O', 'N', 'E', 3, 0, 0, 0, 2, 0, 0}), std::nullopt},
      {"long", Bytes({'D', 'O', 'N', 'E', 3, 0, 0, 0, 2, 0, 0, 0, 0}), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDoneMessage(c.message), c.expected);
  }
}

TEST(FrameSocket, OnlyAnAfUnixSeqpacketSocketIsTakenAndItBecomesCloseOnExec) {
  int seqpacket[2], stream[2], datagram[2], pipe[2];
  // Made without SOCK_CLOEXEC, so the flag found at the end can only come from CheckFrameSocket.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, seqpacket), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram), 0);
  ASSERT_EQ(::pipe(pipe), 0);
  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  // Opened and closed after all the others, so that none of them gets this number again and makes
  // the case a live descriptor.
  const int closed = ::dup(pipe[0]);
  ::close(closed);
  const struct {
    const char* name;
    int fd;
    bool usable;
  } cases[] = {
      {"seqpacket pair", seqpacket[1], true}, {"stream pair", stream[1], false}, {"datagram pair", datagram[1], false},
      {"pipe", pipe[0], false},                {"TCP socket", tcp, false},        {"closed", closed, false},
      {"none", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty answer means the socket can be used; otherwise the text says why not.
    EXPECT_EQ(CheckFrameSocket(c.fd).empty(), c.usable) << CheckFrameSocket(c.fd);
  }
  EXPECT_TRUE(::fcntl(seqpacket[1], F_GETFD) & FD_CLOEXEC);
  for (int fd : {seqpacket[0], seqpacket[1], stream[0], stream[1], datagram[0], datagram[1], pipe[0], pipe[1], tcp})
    ::close(fd);
}

// The host's end of the socket in the test: waits for a message with a deadline.
struct TTestHost {
  // Fds holds the descriptors of the last message alone. The test has to close them before the
  // next Receive replaces the list.
  int Fd = -1;
  std::vector<uint8_t> Message;
  std::vector<int> Fds;

  // False when nothing came in time; an empty message is the end of the link.
  bool Receive(int timeoutMs = 10000) {
    std::optional<test::TPacket> packet = test::ReceivePacket(Fd, timeoutMs);
    if (!packet) return false;
    Message = std::move(packet->Bytes);
    Fds = std::move(packet->Fds);
    return true;
  }
  std::string Tag() const { return Message.size() >= 4 ? std::string(Message.begin(), Message.begin() + 4) : ""; }
  // The copy avoids a misaligned read and takes the bytes in the machine's own order, so it suits
  // a little-endian machine. The caller must know that the message reaches at + 4.
  uint32_t U32(size_t at) const {
    uint32_t value;
    std::memcpy(&value, Message.data() + at, 4);
    return value;
  }
  void Done(uint32_t generation, uint32_t index) const {
    uint8_t bytes[12] = {'D', 'O', 'N', 'E'};
    std::memcpy(bytes + 4, &generation, 4);
    std::memcpy(bytes + 8, &index, 4);
    // The whole message goes in one send, since a seqpacket socket keeps each send as a message of
    // its own.
    ASSERT_EQ(::send(Fd, bytes, sizeof bytes, 0), 12);
  }
};

// The link over a real socket pair: the ring's memfds (size and seals), the frames in them, a
// held buffer never written, the buffer that comes back carrying the latest paint, and the fall
// back to BMP on a malformed message.
TEST(ShmFrameLink, HandsSealedBuffersToTheHostOverTheSocket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  std::atomic<int> fellBack{0};
  TShmFrameLink link(pair[1], 0, [&] { ++fellBack; });
  TTestHost host{pair[0], {}, {}};

  const int width = 5, height = 3;
  std::vector<uint8_t> picture(width * height * 4);
  // The whole picture gets the value even when the list names one pixel. True means that the link
  // took the paint, also when it has to wait for a buffer; false tells the caller to send BMP.
  const auto paint = [&](uint8_t value, std::vector<TFrameRect> changed) {
    std::fill(picture.begin(), picture.end(), value);
    return link.SendFrame({picture.data() + width * 4 * (height - 1), -width * 4, width, height}, changed);
  };
  ASSERT_TRUE(paint(1, {{0, 0, width, height}}));
  ASSERT_TRUE(host.Receive());
  ASSERT_EQ(host.Tag(), "RING");
  EXPECT_EQ(host.U32(4), 1u);  // generation
  ASSERT_EQ(host.U32(8), 3u);
  ASSERT_EQ(host.Fds.size(), 3u);
  const size_t size = width * 4 * height;
  std::vector<const uint8_t*> buffers;
  for (int fd : host.Fds) {
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(static_cast<size_t>(info.st_size), size);
    // The seals fix the size, so no mapping can lose its pages through a resize, and bar any
    // further seal. Writing stays open because the link fills these buffers again and again.
    EXPECT_EQ(::fcntl(fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(at, MAP_FAILED);
    // A mapping outlives its descriptor, which can be closed at once.
    buffers.push_back(static_cast<const uint8_t*>(at));
    ::close(fd);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto frame = [&] {
    EXPECT_TRUE(host.Receive());
    EXPECT_EQ(host.Tag(), "FRAM");
    return host.U32(8);
  };
  const uint32_t first = frame();
  EXPECT_EQ(std::vector<uint8_t>(buffers[first], buffers[first] + size), std::vector<uint8_t>(size, 1));
  ASSERT_TRUE(paint(2, {{0, 0, 1, 1}}));
  frame();
  ASSERT_TRUE(paint(3, {{0, 0, 1, 1}}));
  frame();
  // Every buffer held: later paints wait, and no held buffer changes.
  for (uint8_t value = 4; value < 10; ++value) ASSERT_TRUE(paint(value, {{0, 0, width, height}}));
  EXPECT_EQ(std::vector<uint8_t>(buffers[first], buffers[first] + size), std::vector<uint8_t>(size, 1));
  host.Done(1, first);
  EXPECT_EQ(frame(), first);
  // Of the six paints that waited, 4 to 9, only the last is seen.
  EXPECT_EQ(std::vector<uint8_t>(buffers[first], buffers[first] + size), std::vector<uint8_t>(size, 9));

  // A new size makes a new ring, whose first frame names the whole view; a buffer of the old
  // ring may still come back and is ignored.
  std::vector<uint8_t> small(3 * 2 * 4, 7);
  // A row is 12 bytes, so the bottom one of the two starts at byte 12 and the step up is -12.
  ASSERT_TRUE(link.SendFrame({small.data() + 12, -12, 3, 2}, std::vector<TFrameRect>{{0, 0, 1, 1}}));
  ASSERT_TRUE(host.Receive());
  ASSERT_EQ(host.Tag(), "RING");
  EXPECT_EQ(host.U32(4), 2u);
  EXPECT_EQ(host.U32(12), 3u);
  EXPECT_EQ(host.U32(20), 12u);  // stride
  EXPECT_EQ(host.Fds.size(), 3u);
  for (int fd : host.Fds) ::close(fd);
  host.Done(1, first);
  ASSERT_TRUE(host.Receive());
  ASSERT_EQ(host.Tag(), "FRAM");
  EXPECT_EQ(host.U32(4), 2u);
  // 24 bytes and one rectangle of 16, though the paint named a single pixel.
  ASSERT_EQ(host.Message.size(), 40u);
  EXPECT_EQ(host.U32(32), 3u);  // the whole view's width and height
  EXPECT_EQ(host.U32(36), 2u);

  // A malformed message: the host sees the end of the link, and frames go as BMP.
  const uint8_t junk[] = {'D', 'O', 'N', 'E', 1};
  // The tag is right but the message has 5 bytes instead of 12.
  ASSERT_EQ(::send(host.Fd, junk, sizeof junk, 0), 5);
  ASSERT_TRUE(host.Receive());
  EXPECT_TRUE(host.Message.empty()) << "end of the link";
  // The host may see the end of the link before the callback has run, so the count is waited for.
  EXPECT_TRUE(test::WaitUntil([&] { return fellBack.load() == 1; }, std::chrono::seconds(10)));
  EXPECT_FALSE(paint(10, {{0, 0, 1, 1}}));
  for (const uint8_t* at : buffers) ::munmap(const_cast<uint8_t*>(at), size);
  link.Stop();
  ::close(pair[0]);
}

TEST(ShmFrameLink, AHostThatClosesEndsFramesForGood) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  // No callback is given, because a host that goes away must not cause a fall back.
  TShmFrameLink link(pair[1], 0, nullptr);
  ::close(pair[0]);
  std::vector<uint8_t> picture(16);
  // SendFrame still answers true with nobody there to receive, so the caller does not turn to BMP.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(link.SendFrame({picture.data() + 8, -8, 2, 2}, {})) << "no fall back";
  EXPECT_FALSE(link.FellBack());
}

}  // namespace
}  // namespace lv
