#include "platform/cef/devtools/pipe_framing.h"

#include <unistd.h>

#include <cerrno>

namespace lv {

void TPipeReader::Feed(std::string_view bytes) {
  // Drop consumed bytes only now and then, so a long run of small messages costs no copying.
  if (FStart > 0 && FStart * 2 >= FBuffer.size()) {
    FBuffer.erase(0, FStart);
    FScanned -= FStart;
    FStart = 0;
  }
  FBuffer.append(bytes);
}

std::optional<std::string> TPipeReader::Next() {
  const size_t end = FBuffer.find('\0', FScanned);
  if (end == std::string::npos) {
    FScanned = FBuffer.size();
    return std::nullopt;
  }
  std::string message = FBuffer.substr(FStart, end - FStart);
  FStart = FScanned = end + 1;
  if (FStart == FBuffer.size()) {
    FBuffer.clear();
    FStart = FScanned = 0;
  }
  return message;
}

bool TPipeWriter::Enqueue(std::string message) {
  if (message.size() > FMaxMessage) return false;
  message.push_back('\0');
  FQueue.push_back(std::move(message));
  return true;
}

size_t TPipeWriter::PendingBytes() const {
  size_t total = 0;
  for (const auto& m : FQueue) total += m.size();
  return total - FOffset;
}

TPipeWriter::TWriteResult TPipeWriter::WriteTo(int fd) {
  while (!FQueue.empty()) {
    const std::string& front = FQueue.front();
    const ssize_t n = ::write(fd, front.data() + FOffset, front.size() - FOffset);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return TWriteResult::WouldBlock;
      return TWriteResult::Failed;
    }
    FOffset += static_cast<size_t>(n);
    if (FOffset == front.size()) {
      FQueue.pop_front();
      FOffset = 0;
    }
  }
  return TWriteResult::Done;
}

}  // namespace lv
