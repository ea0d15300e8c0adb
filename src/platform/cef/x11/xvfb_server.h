#pragma once
// The private X server the browser draws on: Xvfb on a display number it picks itself, reachable
// only with a random cookie kept in a file that only we can read.
#include <array>
#include <cstdint>
#include <string>

#include "platform/cef/engine_backend.h"
#include "platform/error/error.h"
#include "platform/process/child_process.h"

namespace lv {

// The largest root window the server can take: the largest view and the pixel by which the screen
// exceeds a window while it is resized. The server is resized to the view
// (TXDisplay::SetMonitorSize), and the part of its framebuffer beyond that is given back
// (ReleaseFramebuffer), so a small view never holds the memory of a large one.
inline constexpr int kXScreenWidth = kMaxViewWidth + 1;
inline constexpr int kXScreenHeight = kMaxViewHeight + 1;

using TXCookie = std::array<uint8_t, 16>;

class TXvfbServer {
 public:
  TXvfbServer() = default;
  ~TXvfbServer();
  TXvfbServer(const TXvfbServer&) = delete;
  TXvfbServer& operator=(const TXvfbServer&) = delete;

  // Starts the server and waits (at most timeoutMs) until it names its display.
  TResult<> Start(const std::string& binary, int timeoutMs);
  // TERM, a grace period, then KILL; removes the cookie folder. Safe to call twice.
  void Stop(int graceMs = 1000);

  const std::string& DisplayName() const { return FDisplayName; }  // ":N"
  const std::string& AuthFile() const { return FAuthFile; }
  // The server's private folder (0700) that holds the cookie file; removed whole by Stop.
  const std::string& Folder() const { return FFolder; }
  const TXCookie& Cookie() const { return FCookie; }
  TChildProcess& Process() { return FProcess; }

  // Frees the framebuffer's memory outside the root window's top-left width x height, which the
  // server no longer draws into; whatever was there reads as black.
  void ReleaseFramebuffer(int width, int height);

 private:
  TResult<> WriteAuthFile(const std::string& displayNumber);
  void RemoveFiles();

  TChildProcess FProcess;
  TXCookie FCookie{};
  std::string FFolder;
  // Holds the server's framebuffer as a file (-fbdir), so that its pages can be freed; on a
  // memory file system where there is one, so that drawing never writes to a disk.
  std::string FFramebufferFolder;
  std::string FAuthFile;
  std::string FDisplayName;
};

// Frees the pages of an Xvfb framebuffer file (-fbdir) that lie wholly outside its top-left
// width x height pixels; the pixels inside keep their values.
void ReleaseFramebufferOutside(const std::string& path, int width, int height);

}  // namespace lv
