// The host kit's receiver of shared-memory frames, against a fake lanternview on a socket pair:
// memfds it fills and seals, and the RING / FRAM messages it sends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "host/host_server.h"
#include "host/shared_frames.h"
#include "hostlink/bmp.h"

namespace lv::host {
namespace {

using namespace std::chrono_literals;
// Bounds the waits for something expected; they return as soon as it happens, so a passing run
// does not spend it.
constexpr auto kTimeout = 10s;

// One memfd of lanternview's side, mapped for writing.
struct TFakeBuffer {
  int Fd = -1;
  uint8_t* Pixels = nullptr;
  size_t Size = 0;
  // ASize is the length mapped, and the file gets the same length unless AFileSize is non-zero.
  // The file must be sized before F_SEAL_GROW and F_SEAL_SHRINK forbid resizing it. Writing is
  // left unsealed, so Paint can still change the pixels after the descriptor has been sent.
  TFakeBuffer(size_t ASize, int ASeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL, size_t AFileSize = 0) : Size(ASize) {
    // Without MFD_ALLOW_SEALING the memfd starts out sealed against further seals, and F_ADD_SEALS
    // would fail.
    Fd = ::memfd_create("lv-test-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(Fd, 0);
    EXPECT_EQ(::ftruncate(Fd, static_cast<off_t>(AFileSize ? AFileSize : ASize)), 0);
    void* address = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    EXPECT_NE(address, MAP_FAILED);
    Pixels = static_cast<uint8_t*>(address);
    // ASeals 0 leaves the file resizable, which the "buffer that may shrink" case needs.
    if (ASeals) {
      EXPECT_EQ(::fcntl(Fd, F_ADD_SEALS, ASeals), 0);
    }
  }
  // Drops this side's mapping and descriptor; the memory lives on while the receiver still has it
  // mapped.
  ~TFakeBuffer() {
    ::munmap(Pixels, Size);
    ::close(Fd);
  }
  // A copy would unmap and close the same buffer twice.
  TFakeBuffer(const TFakeBuffer&) = delete;
  TFakeBuffer& operator=(const TFakeBuffer&) = delete;
};

// lanternview's end of the frame socket.
class TFakeSender {
 public:
  // SOCK_SEQPACKET keeps message boundaries, so one sendmsg is one message at the other end and no
  // length prefix is needed. FFds[0] is the host's end, FFds[1] the fake's.
  TFakeSender() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, FFds), 0); }
  ~TFakeSender() {
    for (const int fd : FFds)
      if (fd >= 0) ::close(fd);
  }
  // Ownership passes to the caller; the -1 left behind keeps the destructor from closing that
  // descriptor too.
  int TakeHostEnd() { return std::exchange(FFds[0], -1); }

  // Sends one message, with AFds attached as SCM_RIGHTS; the kernel gives the receiver its own
  // descriptors, so the sender still owns and closes its copies.
  void Send(const std::vector<uint8_t>& AMessage, const std::vector<int>& AFds = {}) {
    // iovec has no const form, but sendmsg does not write through the pointer.
    iovec io{const_cast<uint8_t*>(AMessage.data()), AMessage.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    // CMSG_SPACE counts the alignment padding and sizes the storage; CMSG_LEN below leaves out the
    // trailing padding and is what the header must state.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * AFds.size()));
    if (!AFds.empty()) {
      header.msg_control = control.data();
      header.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * AFds.size());
      std::memcpy(CMSG_DATA(c), AFds.data(), sizeof(int) * AFds.size());
    }
    // MSG_NOSIGNAL turns a write to a closed host end into an error that fails the assertion,
    // where SIGPIPE would kill the test program.
    ASSERT_EQ(::sendmsg(FFds[1], &header, MSG_NOSIGNAL), static_cast<ssize_t>(AMessage.size()));
  }
  void SendRing(const TRingMessage& ARing, const std::vector<std::unique_ptr<TFakeBuffer>>& ABuffers) {
    std::vector<int> fds;
    // The order of the descriptors gives the buffers their indexes, which a FRAM then names.
    for (const auto& buffer : ABuffers) fds.push_back(buffer->Fd);
    Send(Encode(ARing), fds);
  }
  // The next message from the host within the deadline; nullopt after end-of-file or none.
  std::optional<std::vector<uint8_t>> Receive() {
    pollfd p{FFds[1], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kTimeout).count())) != 1) return std::nullopt;
    std::vector<uint8_t> message(64);
    const ssize_t n = ::recv(FFds[1], message.data(), message.size(), MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    message.resize(static_cast<size_t>(n));
    return message;
  }
  // True when the socket is open and empty at this moment: end-of-file makes recv return 0 and so
  // gives false. MSG_PEEK leaves a waiting message in place, and nothing is waited for, so a
  // message sent later is not seen.
  bool NothingPending() {
    uint8_t byte;
    return ::recv(FFds[1], &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  }
  // End-of-file from the host: it closed its end.
  bool SeesEndOfFile() {
    // Needs the queue to be empty: a message still waiting makes recv return more than 0, and the
    // answer is false.
    pollfd p{FFds[1], POLLIN, 0};
    uint8_t byte[64];
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kTimeout).count())) == 1 &&
           ::recv(FFds[1], byte, sizeof byte, MSG_DONTWAIT) == 0;
  }
  void Close() {
    ::close(FFds[1]);
    // Keeps the destructor from closing the descriptor number again, which may belong to something
    // else by then.
    FFds[1] = -1;
  }

 private:
  int FFds[2] = {-1, -1};
};

// Records what the receiver hands on.
class TCollector {
 public:
  // The handlers hold a pointer to this collector, so it must outlive the receiver; the tests
  // declare it first and it is destroyed last.
  TSharedFrameHandlers Handlers() {
    TSharedFrameHandlers h;
    h.OnRing = [this](const TRingMessage& ring) { Add([&] { Rings.push_back(ring); }); };
    h.OnFrame = [this](TSharedFrame frame) { Add([&] { Frames.push_back(std::move(frame)); }); };
    // An empty text means an end without an error, so End is an optional to tell that from no end
    // yet.
    h.OnEnd = [this](const std::string& error) { Add([&] { End = error; }); };
    return h;
  }
  template <class TPredicate>
  bool Wait(TPredicate APredicate) {
    // APredicate runs with Mutex held, so it may read the fields directly but must not lock Mutex
    // itself.
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, kTimeout, APredicate);
  }
  TSharedFrame NextFrame() {
    std::unique_lock lock(Mutex);
    EXPECT_TRUE(Changed.wait_for(lock, kTimeout, [&] { return !Frames.empty(); }));
    // After a timeout the caller gets an empty frame and a recorded failure, since front() on an
    // empty deque is undefined.
    if (Frames.empty()) return {};
    // Moved out, because a copy left in the deque would keep the buffer from being returned when
    // the test releases its own.
    TSharedFrame frame = std::move(Frames.front());
    Frames.pop_front();
    return frame;
  }
  std::optional<std::string> WaitEnd() {
    // The result can be ignored: after a timeout End is still unset, and the caller sees nullopt.
    Wait([&] { return End.has_value(); });
    std::lock_guard lock(Mutex);
    return End;
  }

  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<TRingMessage> Rings;
  std::deque<TSharedFrame> Frames;
  std::optional<std::string> End;

 private:
  template <class TChange>
  void Add(TChange AChange) {
    {
      std::lock_guard lock(Mutex);
      AChange();
    }
    // Notified after the lock is gone, so a woken waiter can take the mutex at once.
    Changed.notify_all();
  }
};

// Held by pointer because TFakeBuffer can be neither copied nor moved.
std::vector<std::unique_ptr<TFakeBuffer>> Buffers(size_t ACount, size_t ASize) {
  std::vector<std::unique_ptr<TFakeBuffer>> buffers;
  for (size_t i = 0; i < ACount; ++i) buffers.push_back(std::make_unique<TFakeBuffer>(ASize));
  return buffers;
}

// Each pixel of a 3 x 2 view with a stride of 16 (4 bytes of row padding): blue, green, red, x.
void Paint(TFakeBuffer& ABuffer, uint8_t ASeed) {
  // Fills row padding and spare bytes too, wrapping at 256. Neighbouring bytes differ, so a wrong
  // offset or swapped colours show up: with seed 5, byte 24 is 5 + 24 * 7 = 173 and byte 25 is
  // 180.
  for (size_t i = 0; i < ABuffer.Size; ++i) ABuffer.Pixels[i] = static_cast<uint8_t>(ASeed + i * 7);
}

// No message gives nullopt, which compares unequal to any TDoneMessage, so a missing DONE fails
// the expectation without a dereference.
std::optional<TDoneMessage> DoneOf(const std::optional<std::vector<uint8_t>>& AMessage) {
  if (!AMessage) return std::nullopt;
  return DecodeDone(*AMessage);
}

// Looks the address up in this process's own mappings, so a test can see whether the receiver has
// unmapped a buffer without touching the memory.
bool Mapped(const void* AAddress) {
  std::ifstream maps("/proc/self/maps");
  const auto address = reinterpret_cast<uintptr_t>(AAddress);
  for (std::string line; std::getline(maps, line);) {
    const size_t dash = line.find('-');
    const uintptr_t start = std::stoull(line.substr(0, dash), nullptr, 16);
    // The rest of the line follows the end address, but stoull stops at the space after the hex
    // digits. The range is half-open: the end address is no longer part of it.
    const uintptr_t end = std::stoull(line.substr(dash + 1), nullptr, 16);
    if (address >= start && address < end) return true;
  }
  return false;
}

// Generation 1, three buffers, a view of 3 x 2, stride 16, buffers of 40 bytes. The view needs 2 *
// 16 = 32 bytes, which leaves 8 spare, so the tests can tell the size of the view from that of the
// buffer.
const TRingMessage kRing{1, 3, 3, 2, 16, 40};

TEST(HostSharedFrames, AFrameIsAViewOfTheBufferAndItsLastCopyReturnsIt) {
  TFakeSender sender;
  TCollector collected;
  TSharedFrameReceiver receiver(sender.TakeHostEnd(), collected.Handlers());
  auto buffers = Buffers(3, kRing.BufferSize);
  Paint(*buffers[1], 5);
  sender.SendRing(kRing, buffers);
  // Generation 1, buffer 1, size 3 x 2, and one changed rectangle that covers the view.
  sender.Send(Encode(TFrameMessage{1, 1, 3, 2, {{0, 0, 3, 2}}}));

  TSharedFrame frame = collected.NextFrame();
  ASSERT_FALSE(frame.Empty());
  EXPECT_EQ(frame.Width(), 3);
  EXPECT_EQ(frame.Height(), 2);
  EXPECT_EQ(frame.Stride(), 16u);
  EXPECT_EQ(frame.Index(), 1u);
  EXPECT_EQ(frame.Changed(), (std::vector<TRect>{{0, 0, 3, 2}}));
  // Stride times height, 16 * 2; the 8 spare bytes of the buffer are not part of the view.
  ASSERT_EQ(frame.Pixels().size(), 32u);
  EXPECT_EQ(frame.Pixels().data()[17], buffers[1]->Pixels[17]);
  // Top-down rows, blue first: the pixel (2, 1) starts at 16 + 8.
  const uint8_t* p = buffers[1]->Pixels + 24;
  // With seed 5 the bytes at 24, 25 and 26 are 173, 180 and 187, so the expected pixel is red 187,
  // green 180, blue 173.
  EXPECT_EQ(frame.Pixel(2, 1), (TRgb{p[2], p[1], p[0]}));
  // The stride has room for a fourth pixel, but the bound is the width, so the padding cannot be
  // read as a pixel.
  EXPECT_THROW(frame.Pixel(3, 0), std::out_of_range);

  // The same picture as lanternview's BMP of those pixels.
  std::vector<uint8_t> bmp;
  // Starts at the second row and steps by -16, which passes the rows bottom first.
  EncodeFrameMessage(buffers[1]->Pixels + 16, -16, 3, 2, bmp);
  // Removes the four length bytes of the draw link's message, which ToBmp does not produce.
  bmp.erase(bmp.begin(), bmp.begin() + 4);
  EXPECT_EQ(frame.ToBmp(), bmp);
  EXPECT_EQ(frame.ToFrame().Pixel(2, 1), frame.Pixel(2, 1));

  // The buffer is returned once, when the last copy goes.
  TSharedFrame copy = frame;
  frame.Release();
  EXPECT_TRUE(frame.Empty());
  // The copy still holds the buffer, so releasing the first view must not send a DONE.
  EXPECT_TRUE(sender.NothingPending());
  copy.Release();
  EXPECT_EQ(DoneOf(sender.Receive()), (TDoneMessage{1, 1}));
  // Releasing a view that is already empty must not return the buffer a second time.
  copy.Release();
  EXPECT_TRUE(sender.NothingPending());

  // Returned, the buffer may carry a frame again.
  sender.Send(Encode(TFrameMessage{1, 1, 3, 2, {}}));
  // This frame is accepted because the DONE came first; a FRAM for a buffer still held ends the
  // socket, as a malformed case below shows.
  collected.NextFrame().Release();
  EXPECT_EQ(DoneOf(sender.Receive()), (TDoneMessage{1, 1}));
}

// A new ring while a frame of the old one is held: the view keeps its pixels, its buffer stays
// mapped until it is released (with no DONE: lanternview has let go of that ring), and the old
// ring's other buffers are unmapped at once.
TEST(HostSharedFrames, AnOldRingsBufferStaysMappedWhileHeldAndGoesWithItsView) {
  TFakeSender sender;
  TCollector collected;
  TSharedFrameReceiver receiver(sender.TakeHostEnd(), collected.Handlers());
  const void* oldOther = nullptr;
  // Declared outside the block so that the view outlives the sender's own buffers.
  TSharedFrame old;
  {
    auto buffers = Buffers(3, kRing.BufferSize);
    Paint(*buffers[0], 1);
    sender.SendRing(kRing, buffers);
    sender.Send(Encode(TFrameMessage{1, 0, 3, 2, {{0, 0, 3, 2}}}));
    sender.Send(Encode(TFrameMessage{1, 2, 3, 2, {{0, 0, 1, 1}}}));
    // Frames arrive in the order sent, so this one is buffer 0 and the next is buffer 2.
    old = collected.NextFrame();
    TSharedFrame other = collected.NextFrame();
    // Taken before the release, which empties the view; afterwards the address is looked up and
    // never dereferenced.
    oldOther = other.Pixels().data();
    other.Release();
    EXPECT_EQ(DoneOf(sender.Receive()), (TDoneMessage{1, 2}));
  }  // lanternview unmaps and closes its old ring at once
  // Copied when the sender's mappings are already gone, so it reads through the receiver's own
  // mapping.
  const std::vector<uint8_t> oldPixels(old.Pixels().begin(), old.Pixels().end());

  // Generation 2 with two buffers of 4 x 4 pixels; stride 16 times 4 rows is exactly the 64 bytes
  // announced.
  const TRingMessage bigger{2, 2, 4, 4, 16, 64};
  auto buffers = Buffers(2, bigger.BufferSize);
  Paint(*buffers[0], 9);
  sender.SendRing(bigger, buffers);
  // Buffer 0 of the new ring is not the one the host holds.
  sender.Send(Encode(TFrameMessage{2, 0, 4, 4, {{0, 0, 4, 4}}}));
  // Messages are handled in order, so once this frame is here the new RING has been dealt with,
  // and the check that the old buffer is unmapped does not race the receiver.
  TSharedFrame fresh = collected.NextFrame();
  EXPECT_EQ(fresh.Width(), 4);
  // Seed 9 makes this byte 9 + 5 * 7 = 44, while the old buffer 0 has 36 there, so mixing up the
  // two buffers of index 0 would be noticed.
  EXPECT_EQ(fresh.Pixels()[5], buffers[0]->Pixels[5]);
  EXPECT_EQ(std::vector<uint8_t>(old.Pixels().begin(), old.Pixels().end()), oldPixels);
  EXPECT_FALSE(Mapped(oldOther)) << "an old buffer nobody holds is still mapped";

  // Saved first, because the view no longer gives its address after Release.
  const void* oldAddress = old.Pixels().data();
  EXPECT_TRUE(Mapped(oldAddress));
  old.Release();
  EXPECT_FALSE(Mapped(oldAddress));
  EXPECT_TRUE(sender.NothingPending()) << "a DONE for a ring lanternview has dropped";
  fresh.Release();
  EXPECT_EQ(DoneOf(sender.Receive()), (TDoneMessage{2, 0}));
}

TEST(HostSharedFrames, AnEmptyViewHasNoBufferAndGivesTheEmptyPicture) {
  TFakeSender sender;
  TCollector collected;
  TSharedFrameReceiver receiver(sender.TakeHostEnd(), collected.Handlers());
  // A ring without buffers is valid when the view is 0 x 0; its frames must then carry kNoBuffer
  // as their index.
  sender.Send(Encode(TRingMessage{1, 0, 0, 0, 0, 0}));
  sender.Send(Encode(TFrameMessage{1, kNoBuffer, 0, 0, {}}));
  TSharedFrame frame = collected.NextFrame();
  EXPECT_TRUE(frame.Empty());
  EXPECT_EQ(frame.Index(), kNoBuffer);
  EXPECT_TRUE(frame.ToBmp().empty());
  // An empty picture has no BMP to decode, so ToFrame throws where ToBmp returns no bytes.
  EXPECT_THROW(frame.ToFrame(), TFrameError);
  frame.Release();
  // With no buffer behind the view there is nothing to return, so no DONE goes out.
  EXPECT_TRUE(sender.NothingPending());
}

// lanternview's close means it went over to the draw link (or ended): the host reports the end
// without an error, and a view it still holds stays readable.
TEST(HostSharedFrames, EndOfFileEndsTheReceiverAndKeepsHeldViews) {
  TFakeSender sender;
  TCollector collected;
  TSharedFrameReceiver receiver(sender.TakeHostEnd(), collected.Handlers());
  auto buffers = Buffers(3, kRing.BufferSize);
  Paint(*buffers[2], 3);
  sender.SendRing(kRing, buffers);
  sender.Send(Encode(TFrameMessage{1, 2, 3, 2, {{0, 0, 3, 2}}}));
  TSharedFrame frame = collected.NextFrame();
  sender.Close();
  // The empty string stands for an end without error; a timeout would give nullopt and fail here.
  EXPECT_EQ(collected.WaitEnd(), std::string());
  // The last byte of the view, 3 + 31 * 7 = 220, read after the receiver has ended.
  EXPECT_EQ(frame.Pixels()[31], buffers[2]->Pixels[31]);
  // The peer is gone by now, so the release has nobody to send a DONE to and must still finish
  // normally.
  frame.Release();
}

// One row of the table below. Error is matched as a substring, which pins down the rule that
// refused the message and not just the fact that the socket ended.
struct TMalformedCase {
  const char* Name;
  // What lanternview sends; the host must give the socket up after the last message.
  std::function<void(TFakeSender&)> Send;
  const char* Error;  // part of the reason
};

// The descriptors stay owned by the buffers; this list is for sending messages whose RING does not
// match them.
std::vector<int> FdsOf(const std::vector<std::unique_ptr<TFakeBuffer>>& ABuffers) {
  std::vector<int> fds;
  for (const auto& b : ABuffers) fds.push_back(b->Fd);
  return fds;
}

// Anything that breaks the rules ends the socket, and nothing of it is mapped or trusted.
TEST(HostSharedFrames, MalformedMessagesEndTheSocketWithTheReason) {
  // Static, so the lambdas can use it without capturing it. The cases share these buffers, and
  // each receiver gets descriptors of its own.
  static auto buffers = Buffers(3, kRing.BufferSize);
  const auto ring = [](TFakeSender& s) { s.SendRing(kRing, buffers); };
  // Attaches the three descriptors whatever count the RING announces, so the rows with 0 and 17
  // buffers must be refused for the count itself.
  const auto ringOf = [](TRingMessage r) { return [r](TFakeSender& s) { s.Send(Encode(r), FdsOf(buffers)); }; };
  // Sends a valid RING first, so the FRAM is judged by its own fields. The captures are by value
  // because the returned function runs later, in the loop.
  const auto frameOf = [ring](TFrameMessage f) {
    return [ring, f](TFakeSender& s) {
      ring(s);
      s.Send(Encode(f));
    };
  };
  const auto bytes = [](std::string AText) {
    return [AText](TFakeSender& s) { s.Send(std::vector<uint8_t>(AText.begin(), AText.end())); };
  };
  // A whole RING takes 32 bytes; without its last one it has the 31 that the expected reason
  // names.
  std::vector<uint8_t> shortRing = Encode(kRing);
  shortRing.pop_back();
  std::vector<uint8_t> frameWithoutItsRect = Encode(TFrameMessage{1, 0, 3, 2, {{0, 0, 1, 1}}});
  // Leaves the 24-byte head, which still announces one rectangle of 16 bytes: hence "expected 40".
  frameWithoutItsRect.resize(kFrameMessageHeadSize);
  std::vector<uint8_t> seventeenRects = Encode(TFrameMessage{1, 0, 3, 2, std::vector<TRect>(16, {0, 0, 1, 1})});
  seventeenRects[20] = 17;  // and the bytes of 16: a count over the bound is refused as such

  const TMalformedCase cases[] = {
      {"unknown tag", bytes("HELO"), "\"HELO\""},
      {"DONE is the host's", [](TFakeSender& s) { s.Send(Encode(TDoneMessage{1, 0})); }, "\"DONE\""},
      {"longer than any", bytes(std::string(400, 'F')), "longer"},
      {"RING cut short", [&](TFakeSender& s) { s.Send(shortRing, FdsOf(buffers)); }, "RING of 31 bytes"},
      {"first generation not 1", ringOf({2, 3, 3, 2, 16, 40}), "generation 2"},
      {"generation skips", [&](TFakeSender& s) { ring(s); s.SendRing({3, 3, 3, 2, 16, 40}, buffers); },
       "generation 3, expected 2"},
      {"no buffers for a view", ringOf({1, 0, 3, 2, 16, 40}), "0 buffers"},
      {"too many buffers", ringOf({1, 17, 3, 2, 16, 40}), "17 buffers"},
      {"fewer descriptors than buffers", [](TFakeSender& s) { s.Send(Encode(kRing), {buffers[0]->Fd}); },
       "with 1 descriptors"},
      {"stride below the width", ringOf({1, 3, 5, 2, 16, 40}), "stride 16 below"},
      {"buffer below the view", ringOf({1, 3, 3, 2, 16, 31}), "buffer size"},
      {"absurd size", ringOf({1, 3, 3, 2, 16, uint64_t{1} << 40}), "buffer size"},
      {"file smaller than announced",
       [](TFakeSender& s) {
         // Sealed against shrinking, so the size is what it fails on: the file has 32 bytes where
         // the RING announces 40.
         static TFakeBuffer small(32, F_SEAL_SHRINK, 32);
         s.Send(Encode(TRingMessage{1, 1, 3, 2, 16, 40}), {small.Fd});
       },
       "32 bytes, announced 40"},
      {"buffer that may shrink",
       [](TFakeSender& s) {
         // Has the announced 40 bytes but no seals. If a file shrinks under a mapping, reading
         // past its new end raises SIGBUS, which is why the seal is required.
         static TFakeBuffer loose(40, 0);
         s.Send(Encode(TRingMessage{1, 1, 3, 2, 16, 40}), {loose.Fd});
       },
       "may shrink"},
      {"FRAM before RING", [](TFakeSender& s) { s.Send(Encode(TFrameMessage{1, 0, 3, 2, {}})); }, "before any RING"},
      {"FRAM of another ring", frameOf({2, 0, 3, 2, {}}), "generation 2"},
      {"FRAM of another size", frameOf({1, 0, 3, 3, {}}), "3x3"},
      {"FRAM names no buffer of the ring", frameOf({1, 3, 3, 2, {}}), "buffer 3 of 3"},
      {"FRAM of a held buffer",
       [&](TFakeSender& s) {
         // This first frame is valid. It stays in the collector's deque, since this test never
         // calls NextFrame, so the host still holds buffer 1 when the second FRAM names it.
         frameOf({1, 1, 3, 2, {}})(s);
         s.Send(Encode(TFrameMessage{1, 1, 3, 2, {}}));
       },
       "which the host holds"},
      {"rectangle past the edge", frameOf({1, 0, 3, 2, {{2, 0, 2, 1}}}), "outside the view"},
      {"negative rectangle", frameOf({1, 0, 3, 2, {{0, 0, -1, 1}}}), "outside the view"},
      {"rectangle far past the edge", frameOf({1, 0, 3, 2, {{0x7FFFFFFF, 0, 0x7FFFFFFF, 1}}}), "outside the view"},
      {"FRAM count without its rectangles",
       [&](TFakeSender& s) {
         // Without a RING first, the FRAM would be refused for coming too early and its length
         // would not be tested.
         ring(s);
         s.Send(frameWithoutItsRect);
       },
       "FRAM of 24 bytes, expected 40"},
      {"seventeen rectangles",
       [&](TFakeSender& s) {
         ring(s);
         s.Send(seventeenRects);
       },
       "17 rectangles"},
      {"descriptors with a FRAM", [&](TFakeSender& s) { ring(s); s.Send(Encode(TFrameMessage{1, 0, 3, 2, {}}), {buffers[0]->Fd}); },
       "descriptors with a FRAM"},
      {"empty ring's FRAM names a buffer",
       [](TFakeSender& s) {
         s.Send(Encode(TRingMessage{1, 0, 0, 0, 0, 0}));
         // Names buffer 0 where an empty ring allows kNoBuffer alone.
         s.Send(Encode(TFrameMessage{1, 0, 0, 0, {}}));
       },
       "empty ring"},
  };
  for (const TMalformedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case ends its socket, so the next one needs a new pair, collector and receiver.
    TFakeSender sender;
    TCollector collected;
    TSharedFrameReceiver receiver(sender.TakeHostEnd(), collected.Handlers());
    c.Send(sender);
    const std::optional<std::string> end = collected.WaitEnd();
    ASSERT_TRUE(end.has_value()) << "the host kept the socket";
    EXPECT_NE(end->find(c.Error), std::string::npos) << *end;
    // The receiver is still alive here, so the end-of-file comes from its reaction to the message
    // and not from its destructor.
    EXPECT_TRUE(sender.SeesEndOfFile());
  }
}

// The host server counts shared-memory frames as frames, keeps a BMP copy of the latest picture
// for the waits that read pictures, and hands the view itself on.
TEST(HostSharedFrames, TheServerCountsThemAndKeepsTheLatestPicture) {
  // Declared with the two vectors before the server, so they outlive it: the handlers refer to
  // them for as long as the server can call them.
  std::mutex mutex;
  std::vector<TSharedFrame> views;
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> pictures;
  THostHandlers handlers;
  handlers.OnSharedFrame = [&](TSharedFrame frame) {
    std::lock_guard lock(mutex);
    // Keeping the view holds buffer 0 back, so no DONE is due until the vector is cleared below.
    views.push_back(std::move(frame));
  };
  handlers.OnFrame = [&](const std::shared_ptr<const std::vector<uint8_t>>& bmp) {
    std::lock_guard lock(mutex);
    pictures.push_back(bmp);
  };
  THostServer server(handlers);
  TFakeSender sender;
  server.ReceiveSharedFrames(sender.TakeHostEnd());
  auto buffers = Buffers(3, kRing.BufferSize);
  Paint(*buffers[0], 11);
  sender.SendRing(kRing, buffers);
  sender.Send(Encode(TFrameMessage{1, 0, 3, 2, {{0, 0, 3, 2}}}));
  // Waits for the picture as well as the count, because the checks below dereference LastFrame.
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return s.Frames == 1 && s.LastFrame; }, kTimeout));
  THostStats stats = server.Stats(false);
  EXPECT_EQ(stats.SharedFrames, 1u);
  EXPECT_EQ(stats.Rings, 1u);
  EXPECT_TRUE(stats.FrameSocketOpen);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(*stats.LastFrame, views[0].ToBmp());
    // Compares the pointers: the handler and the stats share one picture, not two equal copies.
    EXPECT_EQ(pictures[0], stats.LastFrame);
    // The bytes counted are those of the BMP, not the 32 bytes of shared pixels.
    EXPECT_EQ(stats.FrameBytes, stats.LastFrame->size());
    // Lets go of the last view, which sends the DONE expected next.
    views.clear();
  }
  EXPECT_EQ(DoneOf(sender.Receive()), (TDoneMessage{1, 0}));

  sender.Close();
  ASSERT_TRUE(server.WaitFor([](const THostStats& s) { return s.FrameSocketEnded; }, kTimeout));
  stats = server.Stats(false);
  EXPECT_FALSE(stats.FrameSocketOpen);
  // A close by the sender is an ordinary end, so no error text is recorded.
  EXPECT_EQ(stats.FrameSocketError, "");
}

}  // namespace
}  // namespace lv::host
