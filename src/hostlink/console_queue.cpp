/*
 * Implements a bounded queue between a producer that never waits for room and a consumer that
 * blocks in Next. One lock guards the texts, their byte total, the drop count and the closed flag,
 * and the byte total must change with every text added or removed.
 */
#include "hostlink/console_queue.h"

#include "platform/text/text_cut.h"

namespace lv {

std::string DroppedConsoleNotice(size_t count) {
  return "[lanternview dropped " + std::to_string(count) + " console message" + (count == 1 ? "" : "s") +
         " here: the host did not take them in time]";
}

void TConsoleQueue::Push(std::string_view text) {
  std::string cut = CutText(text, kMaxConsoleTextBytes);
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    while (!FTexts.empty() && (FTexts.size() >= FMaxMessages || FBytes + cut.size() > FMaxBytes)) DropOldest();
    // The loop also ends on an empty queue, so a text larger than FMaxBytes by itself is still
    // queued, alone.
    FBytes += cut.size();
    FTexts.push_back(std::move(cut));
  }
  FChanged.notify_one();
}

void TConsoleQueue::DropOldest() {
  FBytes -= FTexts.front().size();
  FTexts.pop_front();
  ++FDropped;
}

std::optional<std::string> TConsoleQueue::Next() {
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [this] { return FClosed || !FTexts.empty(); });
  if (FClosed) return std::nullopt;
  if (FDropped > 0) {
    const size_t dropped = FDropped;
    // Drops come off the front, so the gap lies just before the text now in front, which stays
    // queued for the following call.
    FDropped = 0;
    return DroppedConsoleNotice(dropped);
  }
  std::string text = std::move(FTexts.front());
  FTexts.pop_front();
  FBytes -= text.size();
  return text;
}

void TConsoleQueue::Close() {
  {
    std::lock_guard lock(FLock);
    FClosed = true;
    FTexts.clear();
    FBytes = 0;
  }
  FChanged.notify_all();
}

size_t TConsoleQueue::Waiting() const {
  std::lock_guard lock(FLock);
  return FTexts.size();
}

size_t TConsoleQueue::WaitingBytes() const {
  std::lock_guard lock(FLock);
  return FBytes;
}

}  // namespace lv
