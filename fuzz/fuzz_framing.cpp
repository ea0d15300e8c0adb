// The host link's length-prefixed reader on any byte stream: every message must come back as an
// independent model of the framing says, and no length may make it read or allocate past the limit.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "hostlink/framing.h"

namespace {

using lv::fuzz::Fail;

// A stream larger than this could block the writer on the socket buffer.
constexpr size_t kMaxStream = 32 * 1024;

struct TExpected {
  std::string Payload;
  bool PeerClosed = false;
  bool Throws = false;
};

// The framing as the host link defines it, written without sockets.
std::vector<TExpected> Model(std::string_view stream, size_t limit) {
  std::vector<TExpected> messages;
  for (;;) {
    TExpected m;
    if (stream.size() < 4) {
      m.PeerClosed = true;
      messages.push_back(m);
      return messages;
    }
    const uint32_t raw = (uint32_t{static_cast<uint8_t>(stream[0])} << 24) |
                         (uint32_t{static_cast<uint8_t>(stream[1])} << 16) |
                         (uint32_t{static_cast<uint8_t>(stream[2])} << 8) | uint32_t{static_cast<uint8_t>(stream[3])};
    stream.remove_prefix(4);
    if (raw & 0x80000000u) {
      m.Throws = stream.size() > limit;
      if (!m.Throws) m.Payload = std::string(stream);
      m.PeerClosed = true;
      messages.push_back(m);
      return messages;
    }
    if (raw > limit) {
      m.Throws = true;
      messages.push_back(m);
      return messages;
    }
    const size_t n = std::min<size_t>(raw, stream.size());
    m.Payload = std::string(stream.substr(0, n));
    m.PeerClosed = n < raw;
    stream.remove_prefix(n);
    messages.push_back(m);
    if (m.PeerClosed) return messages;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lv::fuzz::TInput input(data, size);
  // The command link's own limit (64 MiB) behaves as these do, but each length near it would
  // allocate that much and slow the search a hundredfold.
  static constexpr std::array<size_t, 5> kLimits{0, 4, 16, 1024, 1u << 20};
  const size_t limit = kLimits[static_cast<size_t>(input.Range(0, kLimits.size() - 1))];
  const std::string_view stream = input.Rest();
  if (stream.size() > kMaxStream) return -1;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
  lv::TTcpSocket reader(fds[0]);
  {
    lv::TTcpSocket writer(fds[1]);
    writer.WriteAll(std::span(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()));
    ::shutdown(fds[1], SHUT_WR);
  }

  for (const TExpected& expected : Model(stream, limit)) {
    lv::TMessageRead message;
    try {
      message = lv::ReadMessage(reader, limit);
    } catch (const lv::TNetError&) {
      if (!expected.Throws) Fail("ReadMessage threw for a message within the limit");
      return 0;
    }
    if (expected.Throws) Fail("ReadMessage accepted a message over the limit");
    if (message.Payload.size() > limit) Fail("payload over the limit");
    if (std::string_view(reinterpret_cast<const char*>(message.Payload.data()), message.Payload.size()) !=
        expected.Payload)
      Fail("payload differs from the framing");
    if (message.PeerClosed != expected.PeerClosed) Fail("PeerClosed differs from the framing");
    if (message.PeerClosed) break;
  }
  return 0;
}
