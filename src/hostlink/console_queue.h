#pragma once
// Console messages wait here between the engine thread, which must never wait for the host, and
// the one thread that delivers them, a connection each. A page can write far faster than any host
// takes connections, so the wait is bounded: beyond the bound the oldest waiting messages are
// dropped, and the host learns how many, at the place where they were.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/text_cut.h"

namespace lv {

// What may wait at once: so many messages, and so many bytes of their text.
inline constexpr size_t kConsoleQueueMessages = 10000;
inline constexpr size_t kConsoleQueueBytes = 16u << 20;

// The text delivered in place of `count` dropped messages.
std::string DroppedConsoleNotice(size_t count);

class TConsoleQueue {
 public:
  explicit TConsoleQueue(size_t maxMessages = kConsoleQueueMessages, size_t maxBytes = kConsoleQueueBytes)
      : FMaxMessages(maxMessages), FMaxBytes(maxBytes) {}

  // Cuts `text` to kMaxConsoleTextBytes (platform/text/text_cut.h) and queues it, dropping the oldest waiting ones beyond the
  // bound. Never waits for the deliverer. Nothing once closed.
  void Push(std::string_view text);
  // Waits for the next text to deliver: the notice of a gap comes before the first message after
  // it. None once closed.
  std::optional<std::string> Next();
  // Wakes Next for good and drops what waits.
  void Close();

  size_t Waiting() const;
  size_t WaitingBytes() const;

 private:
  void DropOldest();

  const size_t FMaxMessages;
  const size_t FMaxBytes;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::string> FTexts;
  size_t FBytes = 0;
  size_t FDropped = 0;  // since the last notice
  bool FClosed = false;
};

}  // namespace lv
