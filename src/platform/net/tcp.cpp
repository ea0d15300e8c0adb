/*
 * Wraps IPv4 stream sockets in two classes that own a descriptor, with -1 for none. Both ways to
 * connect drop the old connection first and end with a blocking socket that sends small writes
 * without delay. Errors are thrown with errno's text, while a time-out in ConnectWithin or Accept
 * is an ordinary result. Shutdown differs from Close in that the descriptor number stays taken, so
 * a thread still blocked on it wakes up and cannot meet a reused number.
 */
#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace lv {
namespace {

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// inet_pton takes dotted numbers only, so "localhost" is translated by hand and other host names
// throw; nothing is looked up. Any IPv4 address passes, not just loopback ones.
sockaddr_in LoopbackAddress(const std::string& host, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  if (inet_pton(AF_INET, numeric.c_str(), &addr.sin_addr) != 1)
    throw TNetError("not an IPv4 address: " + host);
  return addr;
}

}  // namespace

// The source is left with -1, so only one destructor closes the descriptor.
TTcpSocket::TTcpSocket(TTcpSocket&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }

TTcpSocket& TTcpSocket::operator=(TTcpSocket&& other) noexcept {
  // Without this test, moving a socket onto itself would close its connection.
  if (this != &other) {
    Close();
    FFd = other.FFd;
    other.FFd = -1;
  }
  return *this;
}

TTcpSocket::~TTcpSocket() { Close(); }

void TTcpSocket::Connect(const std::string& host, uint16_t port) {
  Close();
  const sockaddr_in addr = LoopbackAddress(host, port);
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw TNetError(ErrnoText("socket"));
  int rc;
  do {
    rc = ::connect(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // The text is taken before Close, as closing may change errno.
    const std::string error = ErrnoText("connect");
    Close();
    throw TNetError(error);
  }
  // Frames are large and written whole; small messages (tags, console lines) must not wait.
  const int one = 1;
  ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool TTcpSocket::ConnectWithin(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  Close();
  const sockaddr_in addr = LoopbackAddress(host, port);
  // A non-blocking connect returns at once with EINPROGRESS, which moves the wait into poll, where
  // it can be bounded.
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (FFd < 0) throw TNetError(ErrnoText("socket"));
  int rc = ::connect(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{FFd, POLLOUT, 0};
    do {
      rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      Close();
      return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A writable socket only says that the attempt has ended; SO_ERROR says how. Its value goes
    // into errno, so a refusal found late takes the same throw below as an immediate one.
    if (rc > 0 && ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length) == 0) {
      errno = error;
      rc = error == 0 ? 0 : -1;
    }
  }
  if (rc < 0) {
    const std::string error = ErrnoText("connect");
    Close();
    throw TNetError(error);
  }
  // Back to blocking, because ReadSome and WriteAll wait inside the system call and would throw on
  // EAGAIN.
  const int flags = ::fcntl(FFd, F_GETFL);
  ::fcntl(FFd, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

void TTcpSocket::WriteAll(std::span<const uint8_t> bytes) {
  if (FFd < 0) throw TNetError("write: not connected");
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part: if 60 of 100 bytes go out, the next call starts at byte 60. When
    // the write timeout runs out with nothing sent, send fails with EAGAIN, which throws.
    const ssize_t n = ::send(FFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TNetError(ErrnoText("send"));
    }
    done += static_cast<size_t>(n);
  }
}

void TTcpSocket::SetWriteTimeout(std::chrono::milliseconds timeout) {
  if (FFd < 0) throw TNetError("write timeout: not connected");
  const auto ms = timeout.count();
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  if (::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) throw TNetError(ErrnoText("SO_SNDTIMEO"));
}

size_t TTcpSocket::ReadSome(std::span<uint8_t> bytes) {
  if (FFd < 0) throw TNetError("read: not connected");
  for (;;) {
    const ssize_t n = ::recv(FFd, bytes.data(), bytes.size(), 0);
    // Zero means the peer's close, but an empty span gives zero too; ReadAll's loop ends before it
    // would ask for no bytes.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // A reset or abort is the peer's close as well.
    if (errno == ECONNRESET || errno == ECONNABORTED || errno == EPIPE || errno == ESHUTDOWN) return 0;
    throw TNetError(ErrnoText("recv"));
  }
}

size_t TTcpSocket::ReadAll(std::span<uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t n = ReadSome(bytes.subspan(done));
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool TTcpSocket::Connected() const {
  if (FFd < 0) return false;
  uint8_t byte;
  ssize_t n;
  do {
    // MSG_PEEK leaves the byte for the next read, and MSG_DONTWAIT makes an open but silent
    // connection answer EAGAIN, which counts as connected below.
    n = ::recv(FFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return true;
  if (n == 0) return false;
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

void TTcpSocket::Shutdown() {
  if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

void TTcpSocket::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

TTcpListener::TTcpListener(uint16_t port) {
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw TNetError(ErrnoText("socket"));
  const int one = 1;
  ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = LoopbackAddress("127.0.0.1", port);
  if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(FFd, 64) < 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here,
    // after the error text is saved.
    const std::string error = ErrnoText("listen");
    ::close(FFd);
    throw TNetError(error);
  }
  // For port 0 the kernel chooses the port, so the real number is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
}

TTcpListener::~TTcpListener() {
  if (FFd >= 0) ::close(FFd);
}

TTcpSocket TTcpListener::Accept(int timeoutMs) {
  pollfd p{FFd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) throw TNetError(ErrnoText("poll"));
  if (rc == 0) return TTcpSocket();
  int fd;
  do {
    fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // After Shutdown, poll wakes and accept4 reports EINVAL. The caller gets the same unopened
    // socket as on a time-out and cannot tell the two apart by it.
    if (errno == EINVAL) return TTcpSocket();  // shut down
    throw TNetError(ErrnoText("accept"));
  }
  return TTcpSocket(fd);
}

void TTcpListener::Shutdown() { ::shutdown(FFd, SHUT_RDWR); }

}  // namespace lv
