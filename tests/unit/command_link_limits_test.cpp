// What the command link does with a host that sends more than it takes: the reader ends, and the
// host's write fails instead of blocking for as long as lanternview lives.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <future>
#include <thread>

#include "hostlink/command_link.h"
#include "hostlink/framing.h"

namespace lv {
namespace {

using namespace std::chrono_literals;

TEST(CommandLinkLimits, AMessageOverTheLimitEndsTheLinkAndTheHostsWriteFails) {
  const struct {
    const char* name;
    std::vector<uint8_t> head;  // what the host writes first
  } cases[] = {
      {"a length over the limit", {0x04, 0x00, 0x00, 0x01}},
      {"a document that is not XML", {0x00, 0x00, 0x00, 0x03, 'b', 'a', 'd'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTcpListener host;
    const auto link = TXmlCommandControlThread::Create(
        "127.0.0.1", host.Port(), [](TXmlCommandControlThread*, const TXmlDocument&, bool&) {},
        TSynchronize{});
    TTcpSocket socket = host.Accept(5000);
    ASSERT_TRUE(socket.IsOpen());
    ASSERT_EQ(ReadMessage(socket, 16).Payload, (std::vector<uint8_t>{'A', 'C', 'T', 'N'}));

    // The message and the host's next bytes in one write, far more than any socket buffer holds:
    // the link's receive window is full before the reader has looked at the first bytes.
    auto writer = std::async(std::launch::async, [&socket, &c] {
      std::vector<uint8_t> chunk(1 << 20, ' ');
      std::copy(c.head.begin(), c.head.end(), chunk.begin());
      try {
        for (int i = 0; i < 256; ++i) socket.WriteAll(chunk);
      } catch (const TNetError&) {
        return true;
      }
      return false;
    });
    const bool ended = writer.wait_for(5s) == std::future_status::ready;
    if (!ended) socket.Shutdown();  // frees the blocked writer, so the test can end
    EXPECT_TRUE(ended) << "the host's write blocked";
    EXPECT_TRUE(writer.get()) << "256 MiB went into a link that had ended";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!link->Finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(link->Finished());
  }
}

}  // namespace
}  // namespace lv
