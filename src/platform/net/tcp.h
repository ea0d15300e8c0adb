#pragma once
// Blocking IPv4 TCP over POSIX sockets: the host link's client side, and the listener the
// reference host and the tests use. Failures throw TNetError; EINTR is retried, writes looped.
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace lv {

class TNetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTcpSocket {
 public:
  TTcpSocket() = default;
  explicit TTcpSocket(int fd) : FFd(fd) {}
  TTcpSocket(TTcpSocket&& other) noexcept;
  TTcpSocket& operator=(TTcpSocket&& other) noexcept;
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;
  ~TTcpSocket();

  // Connects to host:port (a dotted IPv4 address or "localhost"); blocks until done.
  void Connect(const std::string& host, uint16_t port);
  // Connect, giving up (false, closed) when the connection is not made within `timeout`: a
  // listener whose accept queue is full drops the attempt, and the kernel would try again only a
  // second later.
  bool ConnectWithin(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);
  // Writes every byte; throws when the peer has gone (no SIGPIPE), or when a write made no
  // progress for the write timeout.
  void WriteAll(std::span<const uint8_t> bytes);
  // Bounds how long one blocked write may wait for the peer to read; zero waits for ever.
  void SetWriteTimeout(std::chrono::milliseconds timeout);
  // Reads exactly bytes.size() bytes. Returns how many arrived before the peer closed (fewer
  // than asked only at the peer's close); throws on any other failure.
  size_t ReadAll(std::span<uint8_t> bytes);
  // Reads what is there, waiting for at least one byte; 0 at the peer's close.
  size_t ReadSome(std::span<uint8_t> bytes);
  // True while open: unread bytes count as open; a peer's orderly close or a reset does not.
  // Never waits.
  bool Connected() const;
  // Ends reads and writes in every thread blocked on this socket, keeps the descriptor.
  void Shutdown();
  void Close();
  int Fd() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

class TTcpListener {
 public:
  // Listens on 127.0.0.1; port 0 picks a free one.
  explicit TTcpListener(uint16_t port = 0);
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;
  ~TTcpListener();

  uint16_t Port() const { return FPort; }
  // Waits at most timeoutMs (negative: no limit); an unopened socket on time-out.
  TTcpSocket Accept(int timeoutMs = -1);
  // Wakes a blocked Accept for good.
  void Shutdown();
  int Fd() const { return FFd; }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

}  // namespace lv
