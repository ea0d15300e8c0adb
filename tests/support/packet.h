#pragma once
// One message of a SOCK_SEQPACKET socket with the descriptors that came with it, as the frame
// socket's tests read them.
#include <cstdint>
#include <optional>
#include <vector>

namespace lv::test {

struct TPacket {
  std::vector<uint8_t> Bytes;  // empty: the other end closed
  std::vector<int> Fds;        // close-on-exec; the caller owns them
};

// Waits up to timeoutMs (-1: for ever); nullopt when nothing came in time or the read failed.
std::optional<TPacket> ReceivePacket(int fd, int timeoutMs = -1);

}  // namespace lv::test
