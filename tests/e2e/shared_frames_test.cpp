// Frames over either transport, as a host sees them: the BMP draw link and shared memory over an
// inherited socket pair must give the same pictures; shared memory must hold up against a host
// that keeps its buffers, and leave nothing behind; the frame-rate cap applies to both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "e2e/data_url.h"
#include "e2e/host_harness.h"
#include "e2e/proc_info.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace lv::e2e {
namespace {

using host::TFrame;
using host::THostStats;
using host::TRgb;

enum class TTransport { Bmp, Shm };
void PrintTo(TTransport ATransport, std::ostream* AOut) { *AOut << (ATransport == TTransport::Shm ? "shm" : "bmp"); }

std::string NameOf(const ::testing::TestParamInfo<TTransport>& AInfo) {
  return AInfo.param == TTransport::Shm ? "Shm" : "Bmp";
}

class SharedFrames : public THostHarness, public ::testing::WithParamInterface<TTransport> {
 protected:
  void SetUp() override {
    THostHarness::SetUp();
    UseSharedMemory(Shared());
  }
  bool Shared() const { return GetParam() == TTransport::Shm; }

  // The frames came the way this test asked for: none on the draw link with shared memory (a
  // fallback would pass every picture check unnoticed), none in shared memory without it.
  void ExpectTransport() {
    const THostStats stats = Host().Stats(false);
    if (Shared()) {
      EXPECT_GT(stats.SharedFrames, 0u);
      EXPECT_EQ(stats.Frames, stats.SharedFrames) << "frames came on the draw link: lanternview fell back\n"
                                                  << Lanternview().Output();
    } else {
      EXPECT_EQ(stats.SharedFrames, 0u);
    }
  }

  // Every pixel that differs from the frame before must lie in one of the frame's rectangles.
  void OnSharedFrame(host::TSharedFrame AFrame) override {
    std::lock_guard lock(FMutex);
    if (!AFrame.Empty() && FPrevious.size() == AFrame.Pixels().size() && FPreviousWidth == AFrame.Width()) {
      for (int y = 0; y < AFrame.Height(); ++y)
        for (int x = 0; x < AFrame.Width(); ++x) {
          if (AFrame.Pixel(x, y) == PreviousPixel(x, y, AFrame.Stride())) continue;
          bool covered = false;
          for (const host::TRect& r : AFrame.Changed())
            covered = covered || (x >= r.X && x < r.X + r.Width && y >= r.Y && y < r.Y + r.Height);
          if (!covered && FUncovered++ == 0)
            FFirstUncovered = std::to_string(x) + "," + std::to_string(y) + " of frame " + std::to_string(FSeen);
        }
    } else if (!AFrame.Empty() && !(AFrame.Changed().size() == 1 &&
                                    AFrame.Changed()[0] == host::TRect{0, 0, AFrame.Width(), AFrame.Height()})) {
      // A new size means a new ring, whose first frame names the whole view.
      ++FFirstNotWhole;
    }
    ++FSeen;
    FPrevious.assign(AFrame.Pixels().begin(), AFrame.Pixels().end());
    FPreviousWidth = AFrame.Width();
    if (FHolding) FHeld.push_back(std::move(AFrame));
  }
  TRgb PreviousPixel(int AX, int AY, size_t AStride) const {
    const uint8_t* p = FPrevious.data() + static_cast<size_t>(AY) * AStride + static_cast<size_t>(AX) * 4;
    return TRgb{p[2], p[1], p[0]};
  }

  std::mutex FMutex;
  std::vector<uint8_t> FPrevious;
  int FPreviousWidth = 0;
  size_t FSeen = 0;
  size_t FUncovered = 0;
  size_t FFirstNotWhole = 0;
  std::string FFirstUncovered;
  bool FHolding = false;
  std::vector<host::TSharedFrame> FHeld;
};

constexpr TRgb kGround{29, 78, 216};
constexpr TRgb kTopLeft{225, 29, 72};
constexpr TRgb kBottomRight{22, 163, 74};

// A ground with a 17 x 13 block at the top-left and a 5 x 7 block at the bottom-right, whatever
// the view's size: every pixel's colour follows from its place.
const std::string kBlocksPage = DataUrl(
    "<body style='margin:0;background:rgb(29,78,216)'>"
    "<div style='position:fixed;left:0;top:0;width:17px;height:13px;background:rgb(225,29,72)'></div>"
    "<div style='position:fixed;right:0;bottom:0;width:5px;height:7px;background:rgb(22,163,74)'></div></body>");

TRgb ExpectedBlocks(int AX, int AY, int AWidth, int AHeight) {
  if (AX < 17 && AY < 13) return kTopLeft;
  if (AX >= AWidth - 5 && AY >= AHeight - 7) return kBottomRight;
  return kGround;
}

size_t Mismatches(const TFrame& AFrame, std::string* AFirst = nullptr) {
  size_t wrong = 0;
  for (int y = 0; y < AFrame.Height(); ++y)
    for (int x = 0; x < AFrame.Width(); ++x)
      if (AFrame.Pixel(x, y) != ExpectedBlocks(x, y, AFrame.Width(), AFrame.Height()) && wrong++ == 0 && AFirst)
        *AFirst = std::to_string(x) + "," + std::to_string(y) + " is " + host::ToString(AFrame.Pixel(x, y));
  return wrong;
}

TEST_P(SharedFrames, FramesMatchThePagePixelForPixelAcrossResizes) {
  StartUntilFirstFrame();
  SendCommand(host::LoadWebUrlCommand(kBlocksPage));
  struct TSize {
    int Width, Height;
  };
  // The start size, then smaller, odd, larger and back: each a new ring with shared memory.
  bool started = false;
  for (const TSize& size : {TSize{734, 490}, TSize{400, 300}, TSize{641, 357}, TSize{1024, 768}, TSize{734, 490}}) {
    SCOPED_TRACE(std::to_string(size.Width) + "x" + std::to_string(size.Height));
    if (std::exchange(started, true)) SendCommand(host::WindowSizeCommand(size.Width, size.Height));
    // The browser may show a frame or two of the old layout after a resize: the page must come.
    std::optional<TFrame> last;
    const std::optional<TFrame> frame = WaitForFrame([&](const TFrame& f) {
      last = f;
      return f.Width() == size.Width && f.Height() == size.Height && Mismatches(f) == 0;
    });
    std::string first;
    if (!last) {
      ADD_FAILURE() << "no frame at all";
    } else {
      EXPECT_TRUE(frame) << "no frame of the page at this size; the last, " << last->Width() << "x" << last->Height()
                         << ", had " << Mismatches(*last, &first) << " wrong pixels, first " << first;
    }
  }
  ExpectTransport();
  if (Shared()) {
    const THostStats stats = Host().Stats(false);
    EXPECT_GE(stats.Rings, 5u) << "a ring for each size";
    std::lock_guard lock(FMutex);
    EXPECT_EQ(FUncovered, 0u) << "changed pixels outside the frame's rectangles, first at " << FFirstUncovered;
    EXPECT_EQ(FFirstNotWhole, 0u) << "a ring's first frame that does not name the whole view";
  }
}

// Every descriptor and mapping, in any process, of one of these memory files.
std::vector<std::string> SharedMemoryLeft(const std::set<ino_t>& AInodes) {
  std::vector<std::string> left;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      struct stat info {};
      if (::stat(fd.path().c_str(), &info) == 0 && AInodes.count(info.st_ino) &&
          std::filesystem::read_symlink(fd.path(), error).string().starts_with("/memfd:"))
        left.push_back(fd.path().string());
    }
    std::ifstream maps(process.path() / "maps");
    for (std::string line; std::getline(maps, line);) {
      std::istringstream fields(line);
      std::string range, mode, offset, device;
      ino_t inode = 0;
      fields >> range >> mode >> offset >> device >> inode;
      if (AInodes.count(inode) && line.find("/memfd:") != std::string::npos)
        left.push_back(process.path().string() + "/maps: " + line);
    }
  }
  return left;
}

// The memory files mapped into this process, by inode.
std::set<ino_t> OurMemfdMappings() {
  std::set<ino_t> inodes;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/memfd:") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, mode, offset, device;
    ino_t inode = 0;
    fields >> range >> mode >> offset >> device >> inode;
    inodes.insert(inode);
  }
  return inodes;
}

using SharedMemoryOnly = SharedFrames;

// A host that keeps every buffer: commands and console messages go on, lanternview's memory stays
// bounded while the page changes on, and frames come again once the buffers are back.
TEST_P(SharedMemoryOnly, AHostThatHoldsEveryBufferStallsNothingAndGrowsNoMemory) {
  StartUntilFirstFrame();
  {
    std::lock_guard lock(FMutex);
    FHolding = true;
  }
  // The page logs every 100th of its animation frames, so the host can tell how far it went.
  SendCommand(host::LoadWebUrlCommand(DataUrl(
      "<script>let n = 0; function f() { n++; document.documentElement.style.background = "
      "`rgb(${n % 256}, 60, 90)`; if (n % 100 == 0) console.log('tick ' + n); requestAnimationFrame(f); } "
      "requestAnimationFrame(f);</script>")));
  ASSERT_TRUE(WaitFor(
      [&](const THostStats& s) {
        std::lock_guard lock(FMutex);
        std::set<uint32_t> held;
        for (const host::TSharedFrame& f : FHeld)
          if (f.Generation() == s.Rings) held.insert(f.Index());
        return s.RingBuffers > 0 && held.size() == s.RingBuffers;
      },
      kFrameTimeout))
      << "the host never came to hold every buffer";
  const THostStats held = Host().Stats(false);
  const std::optional<long> rssBefore = StatusNumber(Lanternview().Pid(), "VmRSS");
  ASSERT_TRUE(rssBefore);

  const uint64_t beforeScript = LastConsoleId();
  SendCommand(host::JavaScriptCommand("console.log('still obeyed ' + n)"));
  EXPECT_TRUE(WaitForConsoleStarting("still obeyed ", beforeScript, kReactionTimeout))
      << "a command's console message did not come while the host held every buffer";
  // Hundreds of the page's frames while nothing can be sent: merged, not queued.
  const std::optional<std::string> tick = WaitForConsoleStarting("tick ", LastConsoleId(), kReactionTimeout);
  ASSERT_TRUE(tick);
  const int target = std::stoi(*tick) + 400;
  ASSERT_TRUE(WaitForConsole("tick " + std::to_string(target), kFrameTimeout)) << "the page stopped animating";
  const std::optional<long> rssAfter = StatusNumber(Lanternview().Pid(), "VmRSS");
  ASSERT_TRUE(rssAfter);
  // One frame of this view is 1.4 MB: 400 kept frames would be over 500 MB.
  EXPECT_LT(*rssAfter - *rssBefore, 48 * 1024) << "kB of lanternview's memory grew while the host held the buffers";
  EXPECT_EQ(Host().Stats(false).SharedFrames, held.SharedFrames) << "a frame came with every buffer held";

  {
    std::lock_guard lock(FMutex);
    FHolding = false;
    FHeld.clear();
  }
  EXPECT_TRUE(WaitFor([&](const THostStats& s) { return s.SharedFrames >= held.SharedFrames + 10; }, kReactionTimeout))
      << "frames did not come again once the buffers were back";
  ExpectTransport();
}

// After a SIGKILL of lanternview and the host's release of its views, no process holds or maps
// one of the ring's memory files: they had no name and die with their last user.
TEST_P(SharedMemoryOnly, NothingOfTheSharedMemoryOutlivesASigkill) {
  const std::set<ino_t> before = OurMemfdMappings();
  {
    std::lock_guard lock(FMutex);
    FHolding = true;
  }
  StartUntilFirstFrame();
  std::set<ino_t> ring;
  for (const ino_t inode : OurMemfdMappings())
    if (!before.count(inode)) ring.insert(inode);
  const THostStats stats = Host().Stats(false);
  ASSERT_GT(stats.RingBuffers, 0u);
  EXPECT_GE(ring.size(), stats.RingBuffers) << "the host does not map the ring's buffers";

  KillLanternview();
  EXPECT_TRUE(WaitFor([](const THostStats& s) { return s.FrameSocketEnded; }, kReactionTimeout));
  EXPECT_FALSE(SharedMemoryLeft(ring).empty()) << "the held view's buffer is not mapped: the check sees nothing";
  {
    std::lock_guard lock(FMutex);
    FHolding = false;
    FHeld.clear();
  }
  // lanternview's processes are gone once reaped; their memory with them.
  std::vector<std::string> left;
  EXPECT_TRUE(test::WaitUntil([&] { return (left = SharedMemoryLeft(ring)).empty(); }, kReactionTimeout))
      << left.front();
}

// With -maxFrameRate an animation reaches the host at no more than the cap, and the page's last
// state still arrives after the burst.
TEST_P(SharedFrames, TheFrameRateCapHoldsAndTheLastStateArrives) {
  constexpr int kCap = 4;
  const THostStats start = Host().Stats(false);
  StartLanternview({"-maxFrameRate=" + std::to_string(kCap)});
  ASSERT_TRUE(WaitFor([&](const THostStats& s) { return s.Frames > start.Frames && s.CommandLinkOpen; }, kFrameTimeout));
  SendCommand(host::LoadWebUrlCommand(DataUrl(
      "<script>let run = true, n = 0; function f() { if (!run) return; n = (n + 8) % 256; "
      "document.documentElement.style.background = `rgb(${n}, 0, 0)`; requestAnimationFrame(f); } "
      "requestAnimationFrame(f);</script>")));
  ASSERT_TRUE(WaitForFrame([](const TFrame& f) { return f.Pixel(0, 0).G == 0 && f.Pixel(0, 0).B == 0; }));

  // Frames are counted over a measured interval; a loaded machine only makes fewer of them.
  const auto from = std::chrono::steady_clock::now();
  const size_t framesFrom = Host().Stats(false).Frames;
  WaitFor([&](const THostStats& s) { return s.Frames > framesFrom + 1000; }, std::chrono::seconds(4));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const size_t frames = Host().Stats(false).Frames - framesFrom;
  EXPECT_LE(static_cast<double>(frames), kCap * seconds + 2) << frames << " frames in " << seconds << " s";
  EXPECT_GT(frames, 0u);

  // The burst ends in a colour of its own, which must arrive though nothing changes after it.
  constexpr TRgb kFinal{0, 200, 0};
  SendCommand(host::JavaScriptCommand("run = false; document.documentElement.style.background = 'rgb(0, 200, 0)'"));
  EXPECT_TRUE(WaitForFrame([&](const TFrame& f) { return f.Pixel(0, 0) == kFinal && f.Filled(kFinal); },
                           kReactionTimeout))
      << "the last state never arrived";
  ExpectTransport();
}

// The reference host on the command line: the same page gives the same latest.png and the same
// summary whichever way its frames came.
TEST(SharedFramesCli, TheReferenceHostSavesTheSamePictureOverEitherTransport) {
  namespace fs = std::filesystem;
  test::TTempFolder folder("lv-shared-frames-cli");
  std::map<std::string, std::string> pictures, summaries, transports;
  std::string url = kBlocksPage;  // quoted for the shell below
  for (size_t at; (at = url.find('\'')) != std::string::npos;) url.replace(at, 1, "%27");
  for (const std::string transport : {"bmp", "shm"}) {
    SCOPED_TRACE(transport);
    const fs::path out = folder.Path() / transport;
    const fs::path log = folder.Path() / (transport + ".log");
    // The host runs until told "quit" on its standard input, once its latest picture is the
    // page; timeout(1) is the deadline should it hang.
    const std::string command = "timeout -k 10 240 '" + std::string(LV_BINARY_DIR) +
                                "/lanternview-host' --quiet --transport " + transport + " --out '" + out.string() +
                                "' --load '" + url + "' > '" + log.string() + "' 2>&1";
    FILE* host = ::popen(command.c_str(), "w");
    ASSERT_NE(host, nullptr);
    const bool drawn = test::WaitUntil(
        [&] {
          std::ifstream bmp(out / "latest.bmp", std::ios::binary);
          const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(bmp)), std::istreambuf_iterator<char>());
          try {
            return Mismatches(TFrame::Decode(bytes)) == 0;
          } catch (const std::exception&) {
            return false;  // not written yet
          }
        },
        kFrameTimeout, std::chrono::milliseconds(100));
    std::fputs("quit\n", host);
    const int status = ::pclose(host);
    EXPECT_TRUE(drawn) << "the page never became the latest picture";
    std::ifstream logFile(log);
    const std::string output((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::ifstream bmp(out / "latest.bmp", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(bmp)), std::istreambuf_iterator<char>());
    const TFrame frame = TFrame::Decode(bytes);
    std::string first;
    EXPECT_EQ(Mismatches(frame, &first), 0u) << "the latest picture is not the page: " << first;
    std::ifstream png(out / "latest.png", std::ios::binary);
    pictures[transport] = std::string((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
    // What the summary says past the counts and timing that differ from run to run.
    const size_t at = output.find(" empty and ");
    ASSERT_NE(at, std::string::npos) << output;
    summaries[transport] = output.substr(at, output.find('\n', at) - at);
    const size_t line = output.find("transport: ");
    transports[transport] = line == std::string::npos ? "" : output.substr(line, output.find('\n', line) - line);
  }
  EXPECT_FALSE(pictures["bmp"].empty());
  EXPECT_TRUE(pictures["bmp"] == pictures["shm"]) << "latest.png differs between the transports";
  EXPECT_EQ(summaries["bmp"], summaries["shm"]);
  EXPECT_EQ(transports["bmp"], "");
  EXPECT_NE(transports["shm"].find(" 0 on the draw link"), std::string::npos) << transports["shm"];
  EXPECT_EQ(transports["shm"].find("given up"), std::string::npos) << transports["shm"];
}

INSTANTIATE_TEST_SUITE_P(Transports, SharedFrames, ::testing::Values(TTransport::Bmp, TTransport::Shm), NameOf);
INSTANTIATE_TEST_SUITE_P(Transports, SharedMemoryOnly, ::testing::Values(TTransport::Shm), NameOf);

}  // namespace
}  // namespace lv::e2e
