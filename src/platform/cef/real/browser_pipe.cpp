#include "platform/cef/real/browser_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/cef/devtools/browser_session.h"
#include "platform/process/posix_basics.h"

namespace lv {

namespace {

TResult<> OpenPipe(int& readEnd, int& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return TError{TErrorCode::SystemFailed, "no pipe"};
  readEnd = ends[0];
  writeEnd = ends[1];
  return {};
}

void MakeFdNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

TResult<> TBrowserPipe::OpenToBrowser(int& browserIn) { return OpenPipe(browserIn, FToBrowser); }

TResult<> TBrowserPipe::OpenFromBrowser(int& browserOut) { return OpenPipe(FFromBrowser, browserOut); }

void TBrowserPipe::MakeNonBlocking() {
  MakeFdNonBlocking(FToBrowser);
  MakeFdNonBlocking(FFromBrowser);
}

void TBrowserPipe::CloseToBrowser() { CloseFd(FToBrowser); }

void TBrowserPipe::CloseFromBrowser() { CloseFd(FFromBrowser); }

void TBrowserPipe::Close() {
  CloseFd(FToBrowser);
  CloseFd(FFromBrowser);
}

void TBrowserPipe::FeedBacklog() { FConnection.DispatchReadAhead(); }

bool TBrowserPipe::BrowserUiSaid() {
  // The browser tells of a dialog before it draws the dialog's shade over the page: what it has
  // written by the end of a capture covers whatever that capture can show. Only read here, and
  // looked through: the messages are handled in the loop's next turn, outside the X dispatch.
  // One chunk at most: what the browser wrote during the capture, not a flood's backlog, and it
  // counts toward the next turn's bound.
  if (FFromBrowser >= 0 && FConnection.ReadAheadBytes() < kPipeChunkBytes) {
    char buffer[kPipeChunkBytes];
    ssize_t n;
    do {
      n = ::read(FFromBrowser, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0) FConnection.ReadAhead(std::string_view(buffer, static_cast<size_t>(n)));
  }
  return FConnection.ReadAheadHolds(kPageCoveringEvents);
}

void TBrowserPipe::ReadPipe() {
  // Bounded, so a chatty browser cannot starve the X side of the loop: a page's console flood is
  // read a quarter of a megabyte a turn, with the frames' turn between (at 4 MB a turn, a
  // sanitizer build painted one frame in five seconds).
  size_t budget = kPipeTurnBytes - std::min(kPipeTurnBytes, FConnection.ReadAheadBytes());
  FeedBacklog();
  char buffer[kPipeChunkBytes];
  while (budget > 0 && FFromBrowser >= 0) {
    const ssize_t n = ::read(FFromBrowser, buffer, std::min(sizeof buffer, budget));
    if (n > 0) {
      FConnection.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      budget -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    CloseFd(FFromBrowser);
    FOnClosed();
    return;
  }
}

void TBrowserPipe::FlushPipe() {
  if (FToBrowser < 0 || !FConnection.Writer().HasPending()) return;
  // A failed write means the browser is gone; its pidfd or the read side reports that.
  if (FConnection.Writer().WriteTo(FToBrowser) == TPipeWriter::TWriteResult::Failed) CloseFd(FToBrowser);
}

}  // namespace lv
