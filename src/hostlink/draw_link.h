#pragma once
// The draw link (one connection for the whole run: "DRAW", then a frame per paint) and the console
// links (one short connection per page console message). Owned by the main window.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hostlink/console_queue.h"
#include "hostlink/frame_region.h"
#include "platform/net/tcp.h"

namespace lv {

inline constexpr const char* kHostAddress = "127.0.0.1";

// How frames reach the host besides the draw link's BMP: a checked frame socket (or -1), and the
// most frames a second (0 or less: no cap).
struct TFrameOptions {
  int FrameSocket = -1;
  int MaxFrameRate = 0;
};

class TShmFrameLink;

class THostLink {
 public:
  // Called with the draw link's address once "DRAW" is sent; it opens the command link.
  using TCommandLinkStarter = std::function<void(const std::string& host, uint16_t port)>;

  THostLink();
  THostLink(const THostLink&) = delete;
  THostLink& operator=(const THostLink&) = delete;
  ~THostLink();

  // Connects to the host and sends "DRAW", then starts the command link. drawPort -1 means no
  // host link at all. Connect and send failures propagate to the caller.
  void ConnectDrawLink(int32_t drawPort, const TCommandLinkStarter& startCommandLink);

  // Before the first frame: the frame socket becomes the shared-memory link (it falls back to BMP
  // by itself, calling `repaint` when that happens between paints), and the cap is set. Without
  // either, frames go as today: one BMP per paint, written by the painting thread.
  void UseFrames(const TFrameOptions& options, std::function<void()> repaint);
  // Sends the whole picture, `changed` naming what differs from the previous frame (view pixels).
  // As BMP, nothing happens while the link is absent or closed. Never throws: a failed frame is
  // lost. Engine thread only.
  void SendFrame(const TFramePicture& picture, std::span<const TFrameRect> changed) noexcept;
  // Queues one console message for a connection of its own and returns at once (see
  // TConsoleQueue); never throws. Engine thread only.
  void SendConsoleMessage(const std::string& message) noexcept;
  bool ChromiumConsoleMessage(int level, const std::string& message, const std::string& source,
                              int line) noexcept;

  bool DrawLinkConnected() const { return FDrawTcpLink.Connected(); }
  // Unblocks a frame write stuck on a host that does not read and ends the frame threads; used
  // at shutdown.
  void Shutdown();
  // Stops console delivery (what still waits is dropped), then closes the draw link.
  void Close();

 private:
  struct TConsoleSender;
  struct TPacedBmp;

  void WriteBmp(const TFramePicture& picture) noexcept;
  void StopFrames() noexcept;

  TTcpSocket FDrawTcpLink;
  std::shared_ptr<TConsoleSender> FConsole;
  std::string FHost;
  uint16_t FPort = 0;
  std::vector<uint8_t> FFrameBytes;  // reused between frames
  std::unique_ptr<TShmFrameLink> FShm;
  std::unique_ptr<TPacedBmp> FPaced;
};

}  // namespace lv
