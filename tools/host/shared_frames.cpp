/*
 * Receives pictures in shared memory over a socket, on one reader thread. Read collects each
 * message with its descriptors and passes it to Take, which sends a ring to TakeRing for checking
 * and mapping, and a frame to TakeFrame, which wraps one mapped buffer as a view. A ring must come
 * before any frame. The views and the reader share a mutex-guarded link, through which the last
 * copy of a view returns its buffer from whichever thread drops it. A message that breaks a rule
 * ends the reader with an error text.
 */
#include "host/shared_frames.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "hostlink/bmp.h"

namespace lv::host {

// What the receiver and the views share: the socket, so that a view can send its DONE, and which
// buffers of the latest ring the host holds.
struct TSharedFrameReceiver::TLink {
  std::mutex Mutex;
  int Fd = -1;
  // Set under the mutex together with the close of Fd, so that Done cannot send on a descriptor
  // number the system has since given to another file.
  bool Closed = false;
  uint32_t Generation = 0;
  std::vector<bool> Held;
  std::string SendError;  // a DONE that could not go; the reader reports it

  void Done(uint32_t AGeneration, uint32_t AIndex) {
    std::lock_guard lock(Mutex);
    // A buffer of an older ring is only unmapped: lanternview has let go of that ring already.
    if (Closed || AGeneration != Generation || AIndex >= Held.size() || !Held[AIndex]) return;
    // Cleared before the send, so a buffer is returned once at most and the reader accepts the
    // next frame that names it.
    Held[AIndex] = false;
    const std::vector<uint8_t> message = Encode(TDoneMessage{AGeneration, AIndex});
    // Never blocks: at most one DONE per buffer is ever owed, far below what the socket queues,
    // so a full socket means lanternview stopped reading it, and the host gives the socket up.
    ssize_t sent;
    do {
      // MSG_NOSIGNAL turns a vanished peer into EPIPE; without it SIGPIPE would by default end the
      // whole process.
      sent = ::send(Fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    // EPIPE and ECONNRESET mean the peer has gone, which the reader notices for itself. For other
    // failures the first text is kept, and the shutdown wakes the reader to report it.
    if (sent < 0 && errno != EPIPE && errno != ECONNRESET && SendError.empty()) {
      SendError = std::string("DONE could not be sent: ") + std::strerror(errno);
      ::shutdown(Fd, SHUT_RDWR);
    }
  }
};

struct TSharedFrameReceiver::TBuffer {
  void* Address = MAP_FAILED;
  size_t Size = 0;
  ~TBuffer() {
    if (Address != MAP_FAILED) ::munmap(Address, Size);
  }
};

namespace {

// One held buffer: keeps it mapped, and returns it when the last view lets go.
struct THold {
  THold(std::shared_ptr<TSharedFrameReceiver::TLink> ALink, std::shared_ptr<const void> ABuffer, uint32_t AGeneration,
        uint32_t AIndex)
      : Link(std::move(ALink)), Buffer(std::move(ABuffer)), Generation(AGeneration), Index(AIndex) {}
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
  // Takes the link's mutex, so the last copy of a view must not be dropped by code that already
  // holds it.
  ~THold() { Link->Done(Generation, Index); }

  std::shared_ptr<TSharedFrameReceiver::TLink> Link;
  // Shares ownership of the mapping with the ring, so the pixels outlive the ring's replacement.
  std::shared_ptr<const void> Buffer;
  uint32_t Generation;
  uint32_t Index;
};

// Emptying the list makes a second call harmless: TakeRing closes the descriptors early and Read
// calls this again, when the same numbers may already belong to other files.
void CloseAll(std::vector<int>& AFds) {
  for (const int fd : AFds) ::close(fd);
  AFds.clear();
}

// Call it straight after the failing call, before anything else can overwrite errno.
std::string ErrnoText(const char* AWhat) { return std::string(AWhat) + ": " + std::strerror(errno); }

}  // namespace

TRgb TSharedFrame::Pixel(int AX, int AY) const {
  if (!FPixels || AX < 0 || AY < 0 || AX >= FWidth || AY >= FHeight)
    throw std::out_of_range("pixel " + std::to_string(AX) + "," + std::to_string(AY) + " outside " +
                            std::to_string(FWidth) + "x" + std::to_string(FHeight));
  // With a stride of 256, pixel 3,2 starts at byte 2 * 256 + 3 * 4 = 524. The product is formed in
  // size_t, so it does not overflow int.
  const uint8_t* p = FPixels + static_cast<size_t>(AY) * FStride + static_cast<size_t>(AX) * 4;
  return TRgb{p[2], p[1], p[0]};
}

std::vector<uint8_t> TSharedFrame::ToBmp() const {
  std::vector<uint8_t> message;
  if (!FPixels) {
    EncodeFrameMessage(nullptr, 0, 0, message);
  } else {
    // The encoder walks from the bottom row up; here rows lie top-down.
    const uint8_t* bottom = FPixels + static_cast<size_t>(FHeight - 1) * FStride;
    // The negative stride steps upwards: 3 rows of 256 bytes are read from offsets 512, 256 and 0.
    EncodeFrameMessage(bottom, -static_cast<ptrdiff_t>(FStride), FWidth, FHeight, message);
  }
  message.erase(message.begin(), message.begin() + 4);  // the draw link's length prefix
  return message;
}

TFrame TSharedFrame::ToFrame() const { return TFrame::Decode(std::make_shared<const std::vector<uint8_t>>(ToBmp())); }

// Other copies keep the buffer held. Width, height and the changed rectangles stay readable, while
// Empty() turns true; a second call does nothing.
void TSharedFrame::Release() {
  FHold.reset();
  FPixels = nullptr;
}

TSharedFrameReceiver::TSharedFrameReceiver(int AFd, TSharedFrameHandlers AHandlers)
    : FHandlers(std::move(AHandlers)), FLink(std::make_shared<TLink>()) {
  // Set without the mutex, as no other thread exists yet; the reader must start only after this.
  FLink->Fd = AFd;
  FThread = std::thread([this] { Read(); });
}

TSharedFrameReceiver::~TSharedFrameReceiver() { Stop(); }

void TSharedFrameReceiver::Stop() {
  {
    std::lock_guard lock(FLink->Mutex);
    // The reader closes the descriptor under this same mutex, so the shutdown cannot hit a reused
    // number. The lock ends before the join, because the reader needs it to finish.
    if (!FLink->Closed) ::shutdown(FLink->Fd, SHUT_RDWR);  // ends the reader's recvmsg
  }
  if (FThread.joinable()) FThread.join();
}

void TSharedFrameReceiver::Read() {
  // Room for one more byte and descriptor than any valid message has, so that an oversized one
  // shows as such instead of arriving cut.
  std::vector<uint8_t> data(kFrameMessageHeadSize + kMaxFrameRects * kFrameRectSize + 1);
  // Control headers are read in place from this array, hence the alignment.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kMaxRingBuffers + 1))];
  std::string error;
  for (;;) {
    iovec io{data.data(), data.size()};
    // Rebuilt on each turn, because recvmsg overwrites the control length and the flags.
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(FLink->Fd, &header, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    std::vector<int> fds;
    // Descriptors are gathered before any check, so that those of a rejected message are closed
    // too. After a failed recvmsg the header holds nothing to walk.
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); n >= 0 && c; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // The payload length divided by the size of an int: 12 bytes are 3 descriptors where an int
      // has 4.
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
    if (n < 0) {
      // A reset counts as the peer's ordinary end, so OnEnd gets an empty text for it.
      if (errno != ECONNRESET) error = ErrnoText("recvmsg");
      break;
    }
    if (n == 0 && fds.empty()) break;  // end-of-file (an empty message is never sent)
    try {
      if (header.msg_flags & MSG_TRUNC) throw TFrameSocketError("a message longer than any the socket carries");
      if (header.msg_flags & MSG_CTRUNC) throw TFrameSocketError("more descriptors than a ring has");
      Take(std::span(data.data(), static_cast<size_t>(n)), fds);
      CloseAll(fds);
    } catch (const TFrameSocketError& e) {
      CloseAll(fds);
      error = e.what();
      break;
    }
    std::lock_guard lock(FLink->Mutex);
    if (!FLink->SendError.empty()) {
      error = FLink->SendError;
      break;
    }
  }
  {
    std::lock_guard lock(FLink->Mutex);
    // A failed DONE shuts the socket down, which the loop may see as a plain end-of-file; its text
    // is picked up here.
    if (error.empty()) error = FLink->SendError;
    FLink->Closed = true;
    ::close(FLink->Fd);
    FLink->Fd = -1;
  }
  // Buffers nobody holds are unmapped now; held ones when their views go.
  FRing.clear();
  // Called without the mutex, so the handler may release views.
  if (FHandlers.OnEnd) FHandlers.OnEnd(error);
}

// On a throw, whatever is left in AFds is closed by Read. DONE travels only from host to
// lanternview, so receiving one is an error like an unknown tag.
void TSharedFrameReceiver::Take(std::span<const uint8_t> AMessage, std::vector<int>& AFds) {
  switch (TagOf(AMessage)) {
    case TFrameSocketTag::Ring:
      TakeRing(DecodeRing(AMessage), AFds);
      return;
    case TFrameSocketTag::Frame:
      if (!AFds.empty()) throw TFrameSocketError("descriptors with a FRAM");
      TakeFrame(DecodeFrame(AMessage));
      return;
    case TFrameSocketTag::Done:
    case TFrameSocketTag::Unknown:
      break;
  }
  std::string tag;
  for (size_t i = 0; i < 4 && i < AMessage.size(); ++i) {
    const uint8_t c = AMessage[i];
    // Unprintable bytes become '?', which keeps the error text readable whatever arrived.
    tag += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  throw TFrameSocketError("a message tagged \"" + tag + "\" (" + std::to_string(AMessage.size()) + " bytes)");
}

void TSharedFrameReceiver::TakeRing(const TRingMessage& ARing, std::vector<int>& AFds) {
  // Generations start at 1 and rise by one: after ring 3 only ring 4 is accepted.
  const uint32_t expected = FHaveRing ? FRingMessage.Generation + 1 : 1;
  if (ARing.Generation != expected)
    throw TFrameSocketError("RING generation " + std::to_string(ARing.Generation) + ", expected " +
                            std::to_string(expected));
  const bool empty = ARing.Width == 0 || ARing.Height == 0;
  // A view without area must bring no buffers, and any other at least one and at most
  // kMaxRingBuffers.
  if (empty ? ARing.Count != 0 : (ARing.Count == 0 || ARing.Count > kMaxRingBuffers))
    throw TFrameSocketError("RING of " + std::to_string(ARing.Count) + " buffers for a view of " +
                            std::to_string(ARing.Width) + "x" + std::to_string(ARing.Height));
  if (AFds.size() != ARing.Count)
    throw TFrameSocketError("RING of " + std::to_string(ARing.Count) + " buffers with " +
                            std::to_string(AFds.size()) + " descriptors");
  if (!empty) {
    if (ARing.Width > kMaxSharedSide || ARing.Height > kMaxSharedSide)
      throw TFrameSocketError("RING view of " + std::to_string(ARing.Width) + "x" + std::to_string(ARing.Height));
    if (uint64_t{ARing.Stride} < uint64_t{ARing.Width} * 4)
      throw TFrameSocketError("RING stride " + std::to_string(ARing.Stride) + " below a row of " +
                              std::to_string(ARing.Width) + " pixels");
    // Computed in 64 bits: a stride of 2147483648 with 2 rows needs 4294967296 bytes, which would
    // wrap to 0 in 32 bits and pass.
    if (ARing.BufferSize > kMaxSharedBufferSize || ARing.BufferSize < uint64_t{ARing.Stride} * ARing.Height)
      throw TFrameSocketError("RING buffer size " + std::to_string(ARing.BufferSize) + " for " +
                              std::to_string(ARing.Height) + " rows of " + std::to_string(ARing.Stride) + " bytes");
  }
  // Built aside, so a failure halfway unmaps what was mapped and leaves the current ring as it
  // was.
  std::vector<std::shared_ptr<const TBuffer>> ring;
  for (const int fd : AFds) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw TFrameSocketError(ErrnoText("fstat of a ring buffer"));
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != ARing.BufferSize)
      throw TFrameSocketError("a ring buffer of " + std::to_string(info.st_size) + " bytes, announced " +
                              std::to_string(ARing.BufferSize));
    // Without this seal lanternview could shrink the file under the mapping, and the host would
    // fault reading it.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) throw TFrameSocketError("a ring buffer that may shrink");
    auto buffer = std::make_shared<TBuffer>();
    buffer->Size = static_cast<size_t>(ARing.BufferSize);
    buffer->Address = ::mmap(nullptr, buffer->Size, PROT_READ, MAP_SHARED, fd, 0);
    if (buffer->Address == MAP_FAILED) throw TFrameSocketError(ErrnoText("mmap of a ring buffer"));
    ring.push_back(std::move(buffer));
  }
  // The mappings stay valid without their descriptors.
  CloseAll(AFds);
  {
    // From here on Done ignores views of older rings. Otherwise releasing buffer 2 of ring 1 would
    // clear the mark of buffer 2 in ring 2.
    std::lock_guard lock(FLink->Mutex);
    FLink->Generation = ARing.Generation;
    FLink->Held.assign(ARing.Count, false);
  }
  FRing = std::move(ring);  // the old ring's buffers go as their views are released
  FRingMessage = ARing;
  FHaveRing = true;
  if (FHandlers.OnRing) FHandlers.OnRing(ARing);
}

void TSharedFrameReceiver::TakeFrame(TFrameMessage AFrame) {
  if (!FHaveRing) throw TFrameSocketError("FRAM before any RING");
  const TRingMessage& ring = FRingMessage;
  if (AFrame.Generation != ring.Generation)
    throw TFrameSocketError("FRAM of generation " + std::to_string(AFrame.Generation) + ", the ring is " +
                            std::to_string(ring.Generation));
  if (AFrame.Width != ring.Width || AFrame.Height != ring.Height)
    throw TFrameSocketError("FRAM of " + std::to_string(AFrame.Width) + "x" + std::to_string(AFrame.Height) +
                            " in a ring of " + std::to_string(ring.Width) + "x" + std::to_string(ring.Height));
  for (const TRect& r : AFrame.Rects) {
    // Sums are taken in 64 bits so that large values cannot overflow. Touching the edge is
    // allowed: in a ring 640 wide, X 600 with Width 40 passes.
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || int64_t{r.X} + r.Width > int64_t{ring.Width} ||
        int64_t{r.Y} + r.Height > int64_t{ring.Height})
      throw TFrameSocketError("FRAM rectangle " + std::to_string(r.X) + "," + std::to_string(r.Y) + " " +
                              std::to_string(r.Width) + "x" + std::to_string(r.Height) + " outside the view");
  }
  TSharedFrame frame;
  frame.FWidth = static_cast<int>(AFrame.Width);
  frame.FHeight = static_cast<int>(AFrame.Height);
  frame.FGeneration = AFrame.Generation;
  frame.FIndex = AFrame.Index;
  frame.FChanged = std::move(AFrame.Rects);
  // A frame of an empty ring carries neither pixels nor a hold, so dropping it sends no DONE.
  if (ring.Count == 0) {
    if (AFrame.Index != kNoBuffer) throw TFrameSocketError("FRAM names a buffer of an empty ring");
  } else {
    // Must precede the indexing of Held and FRing, which both have ring.Count entries: with 3
    // buffers, 0 to 2 pass.
    if (AFrame.Index >= ring.Count)
      throw TFrameSocketError("FRAM names buffer " + std::to_string(AFrame.Index) + " of " +
                              std::to_string(ring.Count));
    {
      std::lock_guard lock(FLink->Mutex);
      // lanternview would be writing into a buffer the host still reads.
      if (FLink->Held[AFrame.Index])
        throw TFrameSocketError("FRAM names buffer " + std::to_string(AFrame.Index) + ", which the host holds");
      // Marked before the hold exists, since Done skips a buffer not marked as held.
      FLink->Held[AFrame.Index] = true;
    }
    const std::shared_ptr<const TBuffer>& buffer = FRing[AFrame.Index];
    frame.FHold = std::make_shared<const THold>(FLink, buffer, AFrame.Generation, AFrame.Index);
    frame.FPixels = static_cast<const uint8_t*>(buffer->Address);
    frame.FStride = ring.Stride;
  }
  // The mutex is free here: a handler that drops the frame runs Done on this thread, which would
  // deadlock otherwise. Without a handler the buffer goes back as soon as this method returns.
  if (FHandlers.OnFrame) FHandlers.OnFrame(std::move(frame));
}

}  // namespace lv::host
