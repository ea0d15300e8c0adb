// What a host sees when it does not pace itself: commands sent the moment the command link opens,
// and a page that floods the console links.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "e2e/host_harness.h"
#include "e2e/proc_info.h"
#include "hostlink/console_queue.h"
#include "platform/text/text_cut.h"

namespace lv::e2e {
namespace {

using host::TFrame;
using host::THostStats;
using host::TRgb;

std::string ColourPage(const std::string& ACss) {
  return "data:text/html,<body style='margin:0;background:" + ACss + "'></body>";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kFlood = 30000;  // the sanitizer build reads each line's protocol events several times slower
#else
constexpr int kFlood = 100000;
#endif
const std::string kNoticeStart = "[lanternview dropped ";

class HostLinkFlow : public THostHarness {
 protected:
  // Tallies the flood's lines as they come: which arrived, on which connection, how many notices
  // say were dropped.
  void OnConsoleMessage(const host::TConsoleMessage& AMessage) override {
    {
      std::lock_guard lock(FLock);
      if (AMessage.Text.starts_with(kNoticeStart)) {
        FDropped += std::stoul(AMessage.Text.substr(kNoticeStart.size()));
      } else if (AMessage.Text.starts_with("flood ")) {
        const int n = std::stoi(AMessage.Text.substr(6));
        if (!FSeen.insert(n).second) ++FTwice;
        FSentOrder.emplace(AMessage.Link, n);
      }
    }
    FChanged.notify_all();
  }
  bool WholeFlood() const { return FSeen.count(kFlood - 1) && FSeen.size() + FDropped >= kFlood; }
  // Waits until the flood's last line came and every line is accounted for.
  bool WaitForWholeFlood(std::chrono::milliseconds ATimeout) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, ATimeout, [&] { return WholeFlood(); });
  }
  // Lines whose connection came after that of a later line.
  size_t OutOfOrder() const {
    size_t count = 0;
    int last = -1;
    for (const auto& [link, n] : FSentOrder) {
      if (n < last) ++count;
      last = std::max(last, n);
    }
    return count;
  }

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::set<int> FSeen;
  std::map<size_t, int> FSentOrder;  // connection's accept index -> line
  size_t FDropped = 0;
  size_t FTwice = 0;
};

// The host sends at once after "ACTN", before any picture: nothing may be lost, and the commands
// apply in the order sent.
TEST_F(HostLinkFlow, CommandsSentRightAfterTheCommandLinkOpensAllApplyInOrder) {
  const struct {
    const char* Name;
    std::vector<std::string> Commands;
    int Width, Height;
    TRgb Colour;
  } cases[] = {
      {"a load alone", {host::LoadWebUrlCommand(ColourPage("rgb(0,0,255)"))}, 734, 490, TRgb{0, 0, 255}},
      {"a size, then a load",
       {host::WindowSizeCommand(300, 200), host::LoadWebUrlCommand(ColourPage("rgb(0,128,0)"))},
       300, 200, TRgb{0, 128, 0}},
      {"two loads: the later wins",
       {host::LoadWebUrlCommand(ColourPage("rgb(255,0,0)")), host::LoadWebUrlCommand(ColourPage("rgb(255,255,0)"))},
       734, 490, TRgb{255, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartLanternview();
    // SendCommand waits for the command link and writes the moment it opens.
    for (const auto& command : c.Commands) SendCommand(command);
    EXPECT_TRUE(WaitForFrame([&](const TFrame& f) {
      return f.Width() == c.Width && f.Height() == c.Height && f.Filled(c.Colour);
    })) << "the page never showed";
    KillLanternview();
    // The next start's commands must not go to this run's link.
    ASSERT_TRUE(WaitFor([](const THostStats& s) { return !s.CommandLinkOpen; }, kReactionTimeout));
  }
}

// 100,000 console lines (30,000 in the sanitizer build, still beyond the queue's bound), written in
// slices as a busy page does: frames and commands go on meanwhile, and every line reaches the host
// in order or is counted in a notice of dropped lines; the last one always arrives.
TEST_F(HostLinkFlow, AConsoleFloodHoldsBackNeitherFramesNorCommands) {
  StartUntilFirstFrame();
  // Animated, and blue once its URL has a fragment: a load of the same page, so that the flood's
  // lines still on their way from it are not lost with its renderer.
  const std::string page =
      "data:text/html,<body style='margin:0'><script>let n = 0; function f() { n = (n + 8) %25 256; "
      "document.body.style.background = location.hash ? 'rgb(0, 0, 255)' : `rgb(${n}, 0, 0)`; "
      "requestAnimationFrame(f); } requestAnimationFrame(f);</script></body>";
  SendCommand(host::LoadWebUrlCommand(page));
  ASSERT_TRUE(WaitForFrame([](const TFrame& f) { return f.Pixel(10, 10).R > 0; }, kReactionTimeout));
  // The page's own script is not the subject: between slices its renderer is free to paint and
  // to take the load, as any browser's is.
  SendCommand(host::JavaScriptCommand(
      "let i = 0; (function slice() { for (const end = Math.min(i + 500, " + std::to_string(kFlood) +
      "); i < end; ++i) console.log('flood ' + i); if (i < " + std::to_string(kFlood) +
      ") setTimeout(slice); })()"));
  ASSERT_TRUE(WaitFor([](const THostStats& s) { return s.ConsoleMessages > 0; }, kReactionTimeout));
  const size_t framesAtFloodStart = Host().Stats(false).Frames;
  EXPECT_TRUE(WaitFor([&](const THostStats& s) { return s.Frames >= framesAtFloodStart + 3; }, kReactionTimeout))
      << "no frames during the flood";
  SendCommand(host::LoadWebUrlCommand(page + "#blue"));
  EXPECT_TRUE(WaitForFrame([](const TFrame& f) { return f.Filled(TRgb{0, 0, 255}); }, kReactionTimeout))
      << "the load never showed";
  {
    // A renderer takes tens of microseconds a line at best, so the flood lasts seconds.
    std::lock_guard lock(FLock);
    EXPECT_FALSE(WholeFlood()) << "the load showed only after the whole flood";
  }
  const size_t framesAfterLoad = Host().Stats(false).Frames;

  const bool whole = WaitForWholeFlood(4 * kReactionTimeout);
  {
    std::lock_guard lock(FLock);
    ASSERT_TRUE(whole) << FSeen.size() << " lines came, " << FDropped << " were dropped, the last was "
                       << (FSeen.empty() ? -1 : *FSeen.rbegin());
    EXPECT_EQ(FTwice, 0u);
    EXPECT_EQ(OutOfOrder(), 0u);
    EXPECT_EQ(FSeen.size() + FDropped, static_cast<size_t>(kFlood));
    // Only beyond the bound are lines dropped.
    EXPECT_GE(FSeen.size(), std::min<size_t>(kFlood, kConsoleQueueMessages));
  }
  // The page was a still colour after the load; a change to the view still gives frames.
  SendCommand(host::WindowSizeCommand(400, 300));
  EXPECT_TRUE(WaitForFrame([](const TFrame& f) { return f.Width() == 400; }, kReactionTimeout));
  EXPECT_GT(Host().Stats(false).Frames, framesAfterLoad);
}

// One 200 MB console line arrives cut at the bound with the mark, and lanternview's memory grows
// by a small multiple of the bound, not of the line (before the bound: eight times the line).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kHugeLineGrowthKiB = 256L * 1024;  // the sanitizer keeps freed blocks in quarantine
#else
constexpr long kHugeLineGrowthKiB = 64L * 1024;
#endif
TEST_F(HostLinkFlow, AHugeConsoleLineArrivesCutAndMemoryStaysBounded) {
  StartUntilFirstFrame();
  const pid_t pid = Lanternview().Pid();
  const std::optional<long> before = StatusNumber(pid, "VmHWM");
  ASSERT_TRUE(before);
  SendCommand(host::JavaScriptCommand("console.log('y'.repeat(200 * 1024 * 1024))"));
  const std::optional<std::string> text = WaitForConsoleStarting("yyyy", 0, 4 * kReactionTimeout);
  ASSERT_TRUE(text);
  EXPECT_EQ("yyyy" + *text, std::string(kMaxConsoleTextBytes, 'y') + std::string(kCutMark));
  const std::optional<long> after = StatusNumber(pid, "VmHWM");
  ASSERT_TRUE(after);
  EXPECT_LT(*after - *before, kHugeLineGrowthKiB) << "peak resident memory grew by " << (*after - *before) << " kB";
  // The log holds the line cut the same way, never whole. Which log is the profile slot's: the
  // one lanternview holds open.
  const std::optional<std::string> logPath = OpenFileLike(pid, std::string(LV_BINARY_DIR) + "/lanternview", ".log");
  ASSERT_TRUE(logPath) << "no engine log beside the executable";
  std::ifstream log(*logPath, std::ios::binary);
  ASSERT_TRUE(log) << *logPath;
  const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logText.find(std::string(kMaxConsoleTextBytes, 'y') + std::string(kCutMark)), std::string::npos);
  EXPECT_EQ(logText.find(std::string(kMaxConsoleTextBytes + 1, 'y')), std::string::npos);
  // Frames go on after it. The browser sends the line a second time (as the call's argument), and
  // that copy is still on its way through the browser and the pipe ahead of the load.
  SendCommand(host::LoadWebUrlCommand(ColourPage("rgb(0,0,255)")));
  EXPECT_TRUE(WaitForFrame([](const TFrame& f) { return f.Filled(TRgb{0, 0, 255}); }, 4 * kReactionTimeout));
}

}  // namespace
}  // namespace lv::e2e
