#pragma once
// The private X server the browser draws on: Xvfb on a display number it picks itself, reachable
// only with a random cookie kept in a file that only we can read.
#include <array>
#include <cstdint>
#include <string>

#include "platform/cef/engine_backend.h"
#include "platform/process/child_process.h"

namespace lv {

// The screen is strictly larger than the largest view: at equal size the browser shrinks its
// window by one pixel.
inline constexpr int kXScreenWidth = 3840;
inline constexpr int kXScreenHeight = 2400;
static_assert(kMaxViewWidth < kXScreenWidth && kMaxViewHeight < kXScreenHeight);

using TXCookie = std::array<uint8_t, 16>;

class TXvfbServer {
 public:
  TXvfbServer() = default;
  ~TXvfbServer();
  TXvfbServer(const TXvfbServer&) = delete;
  TXvfbServer& operator=(const TXvfbServer&) = delete;

  // Starts the server and waits (at most timeoutMs) until it names its display.
  bool Start(const std::string& binary, int timeoutMs, std::string& error);
  // TERM, a grace period, then KILL; removes the cookie folder. Safe to call twice.
  void Stop(int graceMs = 1000);

  const std::string& DisplayName() const { return FDisplayName; }  // ":N"
  const std::string& AuthFile() const { return FAuthFile; }
  // The server's private folder (0700) that holds the cookie file; removed whole by Stop.
  const std::string& Folder() const { return FFolder; }
  const TXCookie& Cookie() const { return FCookie; }
  TChildProcess& Process() { return FProcess; }

 private:
  bool WriteAuthFile(const std::string& displayNumber, std::string& error);
  void RemoveFiles();

  TChildProcess FProcess;
  TXCookie FCookie{};
  std::string FFolder;
  std::string FAuthFile;
  std::string FDisplayName;
};

}  // namespace lv
