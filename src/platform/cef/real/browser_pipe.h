#pragma once
// The browser's DevTools pipe, our two ends of it: what is read is fed to the connection, a
// bounded amount a turn after what a capture read ahead; what the connection queued is written
// when the pipe takes it. Engine thread, once the browser runs.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/cef/devtools/devtools_connection.h"
#include "platform/error/error.h"

namespace lv {

class TBrowserPipe {
 public:
  // `onClosed` runs when the browser closes its end (engine thread).
  explicit TBrowserPipe(std::function<void()> onClosed) : FOnClosed(std::move(onClosed)) {}
  TBrowserPipe(const TBrowserPipe&) = delete;
  TBrowserPipe& operator=(const TBrowserPipe&) = delete;
  ~TBrowserPipe() { Close(); }

  TDevToolsConnection& Connection() { return FConnection; }

  // Each makes one pipe and hands back the browser's end of it.
  TResult<> OpenToBrowser(int& browserIn);
  TResult<> OpenFromBrowser(int& browserOut);
  // Once the browser has its ends: our reads and writes never block the engine thread.
  void MakeNonBlocking();
  void CloseToBrowser();
  void CloseFromBrowser();
  void Close();

  // The browser can still be written to.
  bool CanWrite() const { return FToBrowser >= 0; }
  // The descriptors to wait on: -1 when there is nothing to wait for.
  int ReadFd() const { return FFromBrowser; }
  int WriteFd() { return FConnection.Writer().HasPending() ? FToBrowser : -1; }
  // What a capture read ahead: nothing would wake the wait for it.
  bool HasBacklog() const { return FConnection.ReadAheadBytes() > 0; }

  // Whether the browser has said, by the end of a capture, that its own interface may cover the
  // page (a dialog, a crashed renderer). Reads ahead without handling.
  bool BrowserUiSaid();
  // Handles what a capture read ahead.
  void FeedBacklog();
  // Reads and handles what the browser has written, a bounded amount per call, after what a
  // capture read ahead.
  void ReadPipe();
  void FlushPipe();

 private:
  TDevToolsConnection FConnection;
  std::function<void()> FOnClosed;
  int FToBrowser = -1;
  int FFromBrowser = -1;
  static constexpr size_t kPipeChunkBytes = 65536;
  static constexpr size_t kPipeTurnBytes = 4 * kPipeChunkBytes;
};

}  // namespace lv
