#include "hostlink/draw_link.h"

#include "hostlink/bmp.h"
#include "hostlink/framing.h"
#include "platform/text/codepage.h"

namespace lv {

void THostLink::ConnectDrawLink(int32_t drawPort, const TCommandLinkStarter& startCommandLink) {
  if (drawPort == -1) return;
  FHost = kHostAddress;
  FPort = static_cast<uint16_t>(drawPort & 0xFFFF);
  FDrawTcpLink.Connect(FHost, FPort);
  WriteMessage(FDrawTcpLink, kTagDraw);
  if (startCommandLink) startCommandLink(FHost, FPort);
}

void THostLink::SendFrame(const uint8_t* bottomRow, int width, int height) noexcept {
  if (!FDrawTcpLink.Connected()) return;
  try {
    EncodeFrameMessage(bottomRow, width, height, FFrameBytes);
    FDrawTcpLink.WriteAll(FFrameBytes);
  } catch (...) {
    // The frame is lost; the next paint tests the link again.
  }
}

void THostLink::SendConsoleMessage(const std::string& message) noexcept {
  if (message.empty() || !FDrawTcpLink.Connected()) return;
  try {
    TTcpSocket link;
    link.Connect(FHost, FPort);
    std::string payload(kTagConsole);
    payload += ToHostCodePage(message);
    WriteMessage(link, payload);
  } catch (...) {
    // Dropped: the caller is an engine callback.
  }
}

bool THostLink::ChromiumConsoleMessage(int, const std::string& message, const std::string&, int) noexcept {
  // The engine's own log already records every console line; that is this program's debug output.
  SendConsoleMessage(message);
  return false;
}

}  // namespace lv
