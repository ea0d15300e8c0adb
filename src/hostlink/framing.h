#pragma once
// The host link's one framing: a signed 32-bit big-endian byte count, then that many bytes.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/net/tcp.h"

namespace lv {

inline constexpr std::string_view kTagDraw = "DRAW";
inline constexpr std::string_view kTagAction = "ACTN";
inline constexpr std::string_view kTagConsole = "CMSG";

// Appends the 4-byte length of a payload of `size` bytes.
void AppendLength(std::vector<uint8_t>& out, size_t size);
// Throws TNetError before any byte is sent when the payload cannot be framed (over 2^31 - 1).
void WriteMessage(TTcpSocket& socket, std::span<const uint8_t> payload);
void WriteMessage(TTcpSocket& socket, std::string_view payload);

struct TMessageRead {
  std::vector<uint8_t> Payload;
  bool PeerClosed = false;  // the peer closed before the message was whole; Payload holds what came
};

// Reads one message. A negative length reads up to the peer's close. A message that would grow
// past `limit` bytes throws TNetError, so a hostile length cannot exhaust memory.
TMessageRead ReadMessage(TTcpSocket& socket, size_t limit);

}  // namespace lv
