#pragma once
// The DevTools pipe's framing: each JSON message ends with one NUL byte, both ways.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace lv {

// A message over this size makes the browser stop reading the pipe without closing it.
inline constexpr size_t kMaxPipeMessage = 100u * 1024 * 1024;

class TPipeReader {
 public:
  void Feed(std::string_view bytes);
  // The next complete message without its NUL, or nothing until more bytes arrive.
  std::optional<std::string> Next();
  size_t Buffered() const { return FBuffer.size() - FStart; }

 private:
  std::string FBuffer;
  size_t FStart = 0;    // first byte of the message being assembled
  size_t FScanned = 0;  // bytes already searched for a NUL
};

class TPipeWriter {
 public:
  explicit TPipeWriter(size_t maxMessage = kMaxPipeMessage) : FMaxMessage(maxMessage) {}

  // False, and nothing queued, when the message is over the bound.
  bool Enqueue(std::string message);
  bool HasPending() const { return !FQueue.empty(); }
  size_t PendingBytes() const;

  enum class TWriteResult { Done, WouldBlock, Failed };
  // Writes what the (non-blocking) fd takes now; Failed when the reader is gone.
  TWriteResult WriteTo(int fd);

 private:
  size_t FMaxMessage;
  std::deque<std::string> FQueue;
  size_t FOffset = 0;  // bytes of the front message written already
};

}  // namespace lv
