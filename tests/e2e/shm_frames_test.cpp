// Frames through shared memory, end to end: an in-test receiver on a socket pair, the real
// lanternview and Chromium.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "e2e/host_harness.h"
#include "support/packet.h"

namespace lv::e2e {
namespace {

// The receiving end: maps each ring's buffers, keeps the latest frame's pixels, returns buffers.
class TShmReceiver {
 public:
  explicit TShmReceiver(int fd) : FFd(fd) {}
  ~TShmReceiver() {
    Unmap();
    ::close(FFd);
  }

  // Reads messages until a frame whose pixels satisfy `wanted` (blue, green, red at x, y), the
  // end of the link, or the deadline.
  bool WaitForFrame(const std::function<bool(const TShmReceiver&)>& wanted, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watched{FFd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return false;
      if (!ReadOne()) return false;
      if (FFrameReady) {
        FFrameReady = false;
        const bool matched = wanted(*this);
        Return();
        if (matched) return true;
      }
    }
  }

  // While holding, buffers are kept instead of returned; ReturnHeld gives them all back.
  void Hold(bool hold) { FHold = hold; }
  size_t Held() const { return FHeld.size(); }
  void ReturnHeld() {
    for (const auto& [generation, index] : FHeld) SendDone(generation, index);
    FHeld.clear();
  }

  uint32_t Width() const { return FWidth; }
  uint32_t Height() const { return FHeight; }
  uint32_t Rings() const { return FGeneration; }
  const uint8_t* Pixel(uint32_t x, uint32_t y) const { return FPixels.data() + (size_t{y} * FWidth + x) * 4; }
  bool All(uint8_t blue, uint8_t green, uint8_t red) const {
    for (size_t i = 0; i < FPixels.size(); i += 4)
      if (FPixels[i] != blue || FPixels[i + 1] != green || FPixels[i + 2] != red) return false;
    return !FPixels.empty();
  }

 private:
  bool ReadOne() {
    const std::optional<test::TPacket> packet = test::ReceivePacket(FFd);
    if (!packet || packet->Bytes.size() < 4) return false;
    const uint8_t* bytes = packet->Bytes.data();
    const auto got = static_cast<ssize_t>(packet->Bytes.size());
    const auto u32 = [&](size_t at) {
      uint32_t value;
      std::memcpy(&value, bytes + at, 4);
      return value;
    };
    if (std::memcmp(bytes, "RING", 4) == 0) {
      EXPECT_EQ(got, 32);
      Unmap();
      FGeneration = u32(4);
      FWidth = u32(12);
      FHeight = u32(16);
      uint64_t size;
      std::memcpy(&size, bytes + 24, 8);
      for (const int fd : packet->Fds) {
        void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        EXPECT_NE(at, MAP_FAILED);
        FBuffers.push_back({static_cast<const uint8_t*>(at), size});
      }
      EXPECT_EQ(FBuffers.size(), u32(8));
      return true;
    }
    if (std::memcmp(bytes, "FRAM", 4) != 0) return false;
    EXPECT_EQ(u32(4), FGeneration);
    FIndex = u32(8);
    if (FIndex >= FBuffers.size()) return true;
    const uint32_t stride = FWidth * 4;
    FPixels.assign(FBuffers[FIndex].first, FBuffers[FIndex].first + size_t{stride} * FHeight);
    FFrameReady = true;
    return true;
  }

  void Return() {
    if (FHold)
      FHeld.emplace_back(FGeneration, FIndex);
    else
      SendDone(FGeneration, FIndex);
  }

  void SendDone(uint32_t generation, uint32_t index) const {
    uint8_t done[12] = {'D', 'O', 'N', 'E'};
    std::memcpy(done + 4, &generation, 4);
    std::memcpy(done + 8, &index, 4);
    EXPECT_EQ(::send(FFd, done, sizeof done, MSG_NOSIGNAL), 12);
  }

  void Unmap() {
    for (const auto& [at, size] : FBuffers) ::munmap(const_cast<uint8_t*>(at), size);
    FBuffers.clear();
  }

  int FFd;
  uint32_t FGeneration = 0, FWidth = 0, FHeight = 0, FIndex = 0;
  bool FFrameReady = false;
  bool FHold = false;
  std::vector<std::pair<uint32_t, uint32_t>> FHeld;
  std::vector<std::pair<const uint8_t*, size_t>> FBuffers;
  std::vector<uint8_t> FPixels;
};

using ShmFrames = THostHarness;

TEST_F(ShmFrames, APageColourArrivesInSharedMemoryAndNotOnTheDrawLink) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  TShmReceiver receiver(pair[0]);
  // Only lanternview inherits its end; ours closes once it has started.
  ::fcntl(pair[1], F_SETFD, 0);
  StartLanternview({"-frameTransport=shm", "-frameSocket=" + std::to_string(pair[1])});
  ::close(pair[1]);
  ASSERT_TRUE(WaitForLinks());

  ASSERT_TRUE(receiver.WaitForFrame([](const TShmReceiver& r) { return r.All(255, 255, 255); }, kFrameTimeout))
      << "the blank page's white view";
  EXPECT_EQ(receiver.Width(), 734u);
  EXPECT_EQ(receiver.Height(), 490u);
  SendCommand(host::JavaScriptCommand("document.documentElement.style.background = 'rgb(0, 128, 255)'"));
  EXPECT_TRUE(receiver.WaitForFrame([](const TShmReceiver& r) { return r.All(255, 128, 0); }, kReactionTimeout))
      << "top-left " << int(receiver.Pixel(0, 0)[2]) << "," << int(receiver.Pixel(0, 0)[1]) << ","
      << int(receiver.Pixel(0, 0)[0]);
  EXPECT_EQ(Host().Stats().Frames, 0u) << "no BMP frame on the draw link";

  // A host that holds every buffer stalls no command; the buffer it returns at last carries the
  // page's latest picture.
  receiver.Hold(true);
  for (int step = 1; receiver.Held() < 3 && step < 20; ++step) {
    SendCommand(host::JavaScriptCommand("document.documentElement.style.background = 'rgb(" + std::to_string(step) +
                                        ", 0, 0)'"));
    receiver.WaitForFrame([](const TShmReceiver&) { return true; }, kReactionTimeout);
  }
  ASSERT_EQ(receiver.Held(), 3u);
  // The change is painted (two animation frames later) while every buffer is held.
  SendCommand(host::JavaScriptCommand("document.documentElement.style.background = 'rgb(30, 20, 10)'; "
                                      "requestAnimationFrame(() => requestAnimationFrame(() => "
                                      "console.log('still obeying')))"));
  EXPECT_TRUE(WaitForConsole("still obeying", kReactionTimeout));
  receiver.Hold(false);
  receiver.ReturnHeld();
  EXPECT_TRUE(receiver.WaitForFrame([](const TShmReceiver& r) { return r.All(10, 20, 30); }, kReactionTimeout));
}

// A frame socket that cannot be used leaves one line on stderr, and the picture comes as BMP.
TEST_F(ShmFrames, AnUnusableSocketLeavesFramesOnTheDrawLink) {
  int stream[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
  const struct {
    const char* name;
    std::vector<std::string> switches;
    const char* why;
  } cases[] = {
      {"no descriptor", {"-frameTransport= SHM "}, "no -frameSocket descriptor"},
      {"a stream socket", {"-frameTransport=shm", "-frameSocket=" + std::to_string(stream[1])}, "is not a SOCK_SEQPACKET socket"},
  };
  ::fcntl(stream[1], F_SETFD, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host's count runs on across starts: only a frame of this start counts.
    const size_t before = Host().Stats().Frames - Host().Stats().EmptyFrames;
    StartLanternview(c.switches);
    ASSERT_TRUE(WaitFor([&](const host::THostStats& s) { return s.Frames - s.EmptyFrames > before; }, kFrameTimeout));
    const std::string output = Lanternview().Output();
    EXPECT_NE(output.find(std::string("lanternview: frames go as BMP on the draw link: ")), std::string::npos) << output;
    EXPECT_NE(output.find(c.why), std::string::npos) << output;
    KillLanternview();
    // The killed start's reader may still count the frame it was reading: the next start's count
    // begins once it is done.
    ASSERT_TRUE(WaitFor([](const host::THostStats& s) { return !s.DrawLinkOpen; }, kFrameTimeout));
  }
  ::close(stream[0]);
  ::close(stream[1]);
}

}  // namespace
}  // namespace lv::e2e
