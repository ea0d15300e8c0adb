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

// What one message from the browser may keep: a string longer than kMaxPipeString (JSON bytes) is
// cut at a character boundary, with kCutMark (platform/text/text_cut.h) at the cut, as it arrives;
// a message still longer than kMaxPipeReadMessage is dropped. A page's 200 MB console line thus
// costs a few MiB here instead of its size several times over.
inline constexpr size_t kMaxPipeString = 4u << 20;
inline constexpr size_t kMaxPipeReadMessage = 64u << 20;

class TPipeReader {
 public:
  explicit TPipeReader(size_t maxString = kMaxPipeString, size_t maxMessage = kMaxPipeReadMessage)
      : FMaxString(maxString), FMaxMessage(maxMessage) {}

  void Feed(std::string_view bytes);
  // The next complete message without its NUL, or nothing until more bytes arrive. A dropped
  // reply comes as an error reply to its id.
  std::optional<std::string> Next();
  // Bytes kept of messages not yet taken.
  size_t Buffered() const { return FCompleteBytes + FMessage.size(); }
  // Messages dropped for their size so far.
  size_t Dropped() const { return FDropped; }

 private:
  void Keep(char c);
  void StartCut();
  void Finish();

  const size_t FMaxString;
  const size_t FMaxMessage;
  std::deque<std::string> FComplete;
  size_t FCompleteBytes = 0;
  std::string FMessage;  // the message being assembled
  bool FInString = false;
  int FEscape = 0;          // -1: the byte after a backslash comes next; n > 0: hex digits of \u to come
  size_t FStringBytes = 0;  // kept of the current string
  bool FCutting = false;    // the current string is over its bound: skipped until it closes
  bool FDiscarding = false; // the message is over its bound: skipped until its end
  size_t FDropped = 0;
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
