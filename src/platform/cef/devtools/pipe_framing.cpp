#include "platform/cef/devtools/pipe_framing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/text/text_cut.h"

namespace lv {

namespace {
// The head kept of a dropped message: enough for a reply's id.
constexpr size_t kDroppedHead = 64;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The id of a reply whose text starts `{"id":<digits>`, as the browser writes replies; 0 otherwise.
long long ReplyId(std::string_view head) {
  constexpr std::string_view kStart = "{\"id\":";
  if (!head.starts_with(kStart)) return 0;
  long long id = 0;
  for (size_t i = kStart.size(); i < head.size() && head[i] >= '0' && head[i] <= '9' && id < (1LL << 40); ++i)
    id = id * 10 + (head[i] - '0');
  return id;
}
}  // namespace

void TPipeReader::Feed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\0') {
      Finish();
      continue;
    }
    if (FDiscarding) continue;
    if (FCutting && FEscape == 0) {
      // Skipped text: jump to the next byte that can matter.
      const size_t next = bytes.find_first_of(std::string_view("\"\\\0", 3), i);
      if (next == std::string_view::npos) return;
      i = next;
      if (bytes[i] == '\0') {
        Finish();
        continue;
      }
    }
    const char b = bytes[i];
    if (!FInString) {
      Keep(b);
      if (b == '"') {
        FInString = true;
        FStringBytes = 0;
        FEscape = 0;
      }
    } else if (FEscape != 0) {
      FEscape = FEscape < 0 && b == 'u' ? 4 : std::max(FEscape - 1, 0);
      if (!FCutting) Keep(b);
    } else if (b == '"') {
      if (FCutting) FMessage += kCutMark;
      FCutting = false;
      FInString = false;
      Keep(b);
    } else {
      // A character or an escape starts here: the one place a string may be cut.
      if (!FCutting && FStringBytes >= FMaxString && (static_cast<unsigned char>(b) & 0xC0) != 0x80) StartCut();
      if (b == '\\') FEscape = -1;
      if (!FCutting) Keep(b);
    }
  }
}

void TPipeReader::Keep(char c) {
  FMessage.push_back(c);
  if (FInString) ++FStringBytes;
  if (FMessage.size() > FMaxMessage) {
    FDiscarding = true;
    FMessage.resize(kDroppedHead);
    FMessage.shrink_to_fit();
  }
}

void TPipeReader::StartCut() {
  FCutting = true;
  // A high surrogate whose low half is cut off would make the text invalid: it goes too.
  if (FMessage.size() >= 6) {
    const std::string_view last = std::string_view(FMessage).substr(FMessage.size() - 6);
    if (last[0] == '\\' && last[1] == 'u' && (last[2] == 'd' || last[2] == 'D') &&
        std::string_view("89abAB").find(last[3]) != std::string_view::npos && IsHex(last[4]) && IsHex(last[5]))
      FMessage.resize(FMessage.size() - 6);
  }
}

void TPipeReader::Finish() {
  std::string message = std::move(FMessage);
  FMessage.clear();
  const bool dropped = FDiscarding;
  FInString = FCutting = FDiscarding = false;
  FEscape = 0;
  FStringBytes = 0;
  if (dropped) {
    ++FDropped;
    std::fprintf(stderr, "lanternview: a DevTools message over %zu bytes was dropped\n", FMaxMessage);
    // Whoever waits for a reply must hear that it will not come.
    const long long id = ReplyId(message);
    if (id == 0) return;
    message = "{\"id\":" + std::to_string(id) + ",\"error\":{\"code\":-1,\"message\":\"message too large\"}}";
  }
  FCompleteBytes += message.size();
  FComplete.push_back(std::move(message));
}

std::optional<std::string> TPipeReader::Next() {
  if (FComplete.empty()) return std::nullopt;
  std::string message = std::move(FComplete.front());
  FComplete.pop_front();
  FCompleteBytes -= message.size();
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
