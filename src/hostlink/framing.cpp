/*
 * Writes and reads length-prefixed messages on a TCP socket. A write sends the four length bytes
 * and then the payload; a read takes the length first and lets its sign choose between a counted
 * payload and one that runs to the peer's close. Nothing is remembered between calls, so a read
 * must begin at a message boundary.
 */
#include "hostlink/framing.h"

#include <limits>
#include <string>

namespace lv {

void AppendLength(std::vector<uint8_t>& out, size_t size) {
  const auto n = static_cast<uint32_t>(size);
  out.push_back(static_cast<uint8_t>(n >> 24));
  out.push_back(static_cast<uint8_t>(n >> 16));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
}

void WriteMessage(TTcpSocket& socket, std::span<const uint8_t> payload) {
  if (payload.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw TNetError("message too large to frame: " + std::to_string(payload.size()) + " bytes");
  std::vector<uint8_t> head;
  AppendLength(head, payload.size());
  socket.WriteAll(head);
  socket.WriteAll(payload);
}

void WriteMessage(TTcpSocket& socket, std::string_view payload) {
  WriteMessage(socket, std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

TMessageRead ReadMessage(TTcpSocket& socket, size_t limit) {
  TMessageRead result;
  uint8_t head[4];
  const size_t got = socket.ReadAll(head);
  if (got < sizeof head) {
    result.PeerClosed = true;
    return result;
  }
  // The bytes are joined unsigned and converted once at the end: FF FF FF FF becomes -1 and takes
  // the read-to-close path.
  const auto length = static_cast<int32_t>((uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                                           (uint32_t{head[2]} << 8) | uint32_t{head[3]});
  if (length >= 0) {
    // Tested before the resize, so a claimed length over the limit allocates nothing.
    if (static_cast<size_t>(length) > limit)
      throw TNetError("message of " + std::to_string(length) + " bytes exceeds the limit");
    result.Payload.resize(static_cast<size_t>(length));
    const size_t n = socket.ReadAll(result.Payload);
    if (n < result.Payload.size()) {
      result.Payload.resize(n);
      result.PeerClosed = true;
    }
    return result;
  }
  // A negative length means "until the peer closes"; bounded all the same.
  uint8_t chunk[64 * 1024];
  for (;;) {
    const size_t n = socket.ReadSome(chunk);
    if (n == 0) break;
    // Tested before the insert: with a limit of 100 and 90 bytes held, a chunk of 10 is kept and
    // one of 11 throws.
    if (result.Payload.size() + n > limit) throw TNetError("unbounded message exceeds the limit");
    result.Payload.insert(result.Payload.end(), chunk, chunk + n);
  }
  result.PeerClosed = true;
  return result;
}

}  // namespace lv
