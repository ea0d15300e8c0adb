/*
 * Passes pictures to the host through mapped memory, while a packet socket carries only notices
 * about them. A paint makes a new ring when the size differs, then is announced at once or left
 * waiting; the thread polls the socket and an eventfd and sends what waited when a buffer returns
 * or the cap's time comes. Both threads use the ring, the mappings and the state under one lock.
 * The state leaves Active once and does not return: FellBack makes the caller send BMP, Ended
 * drops frames silently.
 */
#include "hostlink/shm_frame_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostlink/frame_wire.h"

namespace lv {

namespace {

std::string SystemError(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

}  // namespace

std::string CheckFrameSocket(int fd) {
  if (fd < 0) return "no -frameSocket descriptor";
  const std::string name = "descriptor " + std::to_string(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return name + " is not open";
  if (!S_ISSOCK(info.st_mode)) return name + " is not a socket";
  int domain = 0, type = 0;
  socklen_t size = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
    return name + " is not an AF_UNIX socket";
  // getsockopt writes the length back through its pointer, so it is set again for the second
  // query.
  size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET)
    return name + " is not a SOCK_SEQPACKET socket";
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return SystemError("close-on-exec", errno);
  return {};
}

void SayFramesGoAsBmp(const std::string& why) {
  std::fprintf(stderr, "lanternview: frames go as BMP on the draw link: %s\n", why.c_str());
}

TShmFrameLink::TShmFrameLink(int socketFd, int maxFrameRate, TFellBack fellBack)
    : FRing(maxFrameRate), FSocket(socketFd), FFellBack(std::move(fellBack)) {
  // Nonblocking, so neither the write in SendFrame nor the read in Run can hang. Several writes
  // add up in one counter, which a single read clears.
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWake < 0) {
    std::lock_guard lock(FLock);
    FallBack(SystemError("eventfd", errno));
    return;
  }
  // Started after FWake is set, because Run polls it. After the early return above there is no
  // thread, which Stop allows for with its joinable test.
  FThread = std::thread([this] { Run(); });
}

TShmFrameLink::~TShmFrameLink() {
  // Joins the thread before the descriptors close, so no poll or send can still be using them.
  Stop();
  if (FSocket >= 0) ::close(FSocket);
  if (FWake >= 0) ::close(FWake);
}

void TShmFrameLink::Stop() noexcept {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    DropRing();
  }
  if (FWake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
  }
  // The lock is released before the join, since Run needs it to see FStopping; joining while
  // holding it would deadlock.
  if (FThread.joinable()) FThread.join();
}

bool TShmFrameLink::FellBack() {
  std::lock_guard lock(FLock);
  return FState == TState::FellBack;
}

bool TShmFrameLink::SendFrame(const TFramePicture& picture, std::span<const TFrameRect> changed) noexcept {
  try {
    std::lock_guard lock(FLock);
    if (FState == TState::FellBack) return false;
    if (FState == TState::Ended || FStopping) return true;
    // When no ring can be made, the state decides the answer: after a fallback the result is false
    // and this same frame goes as BMP, while a host that has gone gives true and the frame is
    // dropped.
    if (!FRing.Fits(picture.Width, picture.Height) && !NewRing(picture.Width, picture.Height))
      return FState != TState::FellBack;
    if (const std::optional<TFrameNotice> frame = FRing.Paint(picture, changed, TFrameClock::now())) {
      SendNotice(*frame);
      return FState != TState::FellBack;
    }
  } catch (...) {
    // An allocation failed: this frame is lost, the next paint tries again.
    return true;
  }
  // Deferred: the thread sends it when a buffer comes back or the cap allows.
  const uint64_t one = 1;
  // The thread may be in a poll without a timeout, so it has to wake to work out the new deadline.
  [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
  return true;
}

bool TShmFrameLink::NewRing(int width, int height) {
  DropRing();
  // An empty view is still announced, as a ring of no buffers and zero sizes. A view of 800 by 600
  // gets a stride of 3200 and buffers of 1,920,000 bytes.
  const bool empty = width <= 0 || height <= 0;
  const uint32_t count = empty ? 0 : kRingBuffers;
  const size_t stride = empty ? 0 : static_cast<size_t>(width) * 4;
  const size_t size = stride * (empty ? 0 : static_cast<size_t>(height));
  std::vector<int> fds;
  std::vector<uint8_t*> buffers;
  for (uint32_t i = 0; i < count; ++i) {
    const int fd = ::memfd_create("lanternview-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
      CloseAll(fds);
      FallBack(SystemError("memfd_create", errno));
      return false;
    }
    fds.push_back(fd);
    // Sealed against shrinking, so a host that maps the buffer can never be made to fault.
    const char* failed = nullptr;
    // The size must be set before sealing, because the grow and shrink seals refuse a later change
    // of size and the last one refuses further seals.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
      failed = "ftruncate";
    else if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
      failed = "sealing";
    void* address = failed ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (!failed && address == MAP_FAILED) failed = "mmap";
    if (failed) {
      // Saved first, because the closing and unmapping below can overwrite errno.
      const int error = errno;
      CloseAll(fds);
      DropRing();
      FallBack(SystemError(failed, error));
      return false;
    }
    // Recorded at once, so DropRing can unmap the buffers made so far if a later one fails.
    FMappings.push_back({address, size});
    buffers.push_back(static_cast<uint8_t*>(address));
  }
  // The ring is announced before Reset runs, so the generation Reset will start is worked out
  // here. The two must agree, or the host's DONE would name a ring that FRing ignores.
  const uint32_t generation = FRing.Generation() + 1;
  const TRingNotice ring{generation, count, static_cast<uint32_t>(empty ? 0 : width),
                         static_cast<uint32_t>(empty ? 0 : height), static_cast<uint32_t>(stride), size};
  const bool sent = SendPacket(EncodeRingMessage(ring), fds, "sending the ring");
  // The host's mappings keep the memory from now on; ours go with the next ring.
  CloseAll(fds);
  if (!sent) {
    DropRing();
    return false;
  }
  FRing.Reset(width, height, std::move(buffers));
  return true;
}

bool TShmFrameLink::SendNotice(const TFrameNotice& frame) {
  return SendPacket(EncodeFrameNotice(frame), {}, "sending a frame");
}

bool TShmFrameLink::SendPacket(const std::vector<uint8_t>& bytes, std::span<const int> fds, const char* what) {
  iovec part{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<uint8_t> control;
  if (!fds.empty()) {
    // CMSG_SPACE counts the padding after the data and CMSG_LEN does not: on 64-bit Linux three
    // descriptors take 32 bytes of buffer but give a length of 28.
    control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE. MSG_DONTWAIT
    // matters because the caller holds FLock, which a slow host would otherwise keep locked.
    sent = ::sendmsg(FSocket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(bytes.size())) return true;
  // These errors mean that the host has gone, so there is nobody to send BMP to and the link just
  // ends.
  if (sent < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) {
    End();
  } else {
    // A host that lets its socket fill (it reads no message at all) gets BMP frames instead.
    FallBack(SystemError(what, sent < 0 ? errno : EMSGSIZE));
  }
  return false;
}

void TShmFrameLink::Run() {
  bool fellBack = false;
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(FLock);
      if (FStopping || FState != TState::Active) break;
      if (const auto deadline = FRing.Deadline()) {
        // Rounded up, so 0.6 ms left becomes 1 and not 0; rounding down would wake the loop before
        // the cap allows a frame and make it spin. A deadline already past gives 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TFrameClock::now());
        timeout = static_cast<int>(std::max<int64_t>(wait.count(), 0));
      }
    }
    pollfd watched[2] = {{FSocket, POLLIN, 0}, {FWake, POLLIN, 0}};
    // An interrupted poll goes on with both revents still zero, so only the Tick below can do
    // anything.
    if (::poll(watched, 2, timeout) < 0 && errno != EINTR) {
      // Without its wait the link can return no buffer: the frames go on as BMP.
      const int error = errno;
      std::lock_guard lock(FLock);
      FallBack(SystemError("poll", error));
      fellBack = FState == TState::FellBack;
      break;
    }
    // Reading resets the counter; left alone, it would make each later poll return at once.
    if (watched[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(FWake, &count, sizeof count);
    }
    std::lock_guard lock(FLock);
    // Tested again because the engine thread may have stopped the link, or seen it fail, while
    // this one waited in poll without the lock.
    if (FStopping || FState != TState::Active) break;
    // A hang-up or error also leads to a read, since it is recvmsg that finds the closed end and
    // ends the link.
    if (watched[0].revents & (POLLIN | POLLHUP | POLLERR) && !ReadMessages()) {
      fellBack = FState == TState::FellBack;
      break;
    }
    if (const std::optional<TFrameNotice> frame = FRing.Tick(TFrameClock::now()); frame && !SendNotice(*frame)) {
      fellBack = FState == TState::FellBack;
      break;
    }
  }
  // Called after the loop has released FLock, so the callback can use the link without deadlock.
  // It reports only failures met on this thread; SendFrame reports its own by returning false.
  if (fellBack && FFellBack) FFellBack();
}

// Takes packets until the socket would block, and only then returns true. A DONE may release a
// waiting frame, which is sent before the next packet is read.
bool TShmFrameLink::ReadMessages() {
  for (;;) {
    // Larger than a DONE, so a packet of 13 to 64 bytes arrives whole and fails the size test, and
    // a longer one is marked MSG_TRUNC.
    uint8_t bytes[64];
    // Descriptors a host might pass are taken and closed, so none stays open here.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * 8)];
    iovec part{bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(FSocket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    const bool passedDescriptors = message.msg_controllen > 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < n; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        ::close(fd);
      }
    }
    if (got <= 0) {
      End();  // the host closed its end, or the socket failed
      return false;
    }
    const std::optional<TDoneNotice> done =
        passedDescriptors || (message.msg_flags & MSG_TRUNC)
            ? std::nullopt
            : ParseDoneMessage(std::span(bytes, static_cast<size_t>(got)));
    if (!done) {
      FallBack("the host sent a malformed message");
      return false;
    }
    if (const std::optional<TFrameNotice> frame = FRing.Done(done->Generation, done->Index, TFrameClock::now()))
      if (!SendNotice(*frame)) return false;
  }
}

void TShmFrameLink::FallBack(const std::string& why) {
  // Only the first failure acts: stderr gets one line, and a link that has ended stays ended.
  if (FState != TState::Active) return;
  FState = TState::FellBack;
  SayFramesGoAsBmp(why);
  // The host sees end-of-file and turns to the draw link; the descriptor closes with the link.
  if (FSocket >= 0) ::shutdown(FSocket, SHUT_RDWR);
  DropRing();
  // The failure may come from the engine thread while Run waits without a timeout; the wake lets
  // Run see the new state and leave.
  if (FWake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
  }
}

void TShmFrameLink::End() {
  if (FState != TState::Active) return;
  FState = TState::Ended;
  DropRing();
}

void TShmFrameLink::DropRing() {
  // The ring's buffers point into these mappings, so both go together under FLock and no paint can
  // write to unmapped memory. A second call finds the list empty.
  for (const TMapping& mapping : FMappings) ::munmap(mapping.Address, mapping.Size);
  FMappings.clear();
  FRing.Drop();
}

}  // namespace lv
