// The host's command set end to end: commands sent on the command link by the reference host, their
// effects seen the way a host sees them, in the frames and in the page's console messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "e2e/host_harness.h"

namespace lv::e2e {
namespace {

using host::TFrame;
using host::THostStats;
using host::TKeyType;
using host::TRgb;

std::string FileUrl(const std::string& APage) { return "file://" + std::string(LV_SOURCE_DIR) + "/pages/" + APage; }

// --- processes, for the check that nothing of the engine outlives lanternview ---

bool IsEngineProcess(const TProcStat& AProcess) {
  return AProcess.State != 'Z' && (AProcess.Name.starts_with("chrom") || AProcess.Name == "Xvfb");
}

std::map<pid_t, TProcStat> Processes() {
  std::map<pid_t, TProcStat> result;
  for (const TProcStat& process : ProcessTable()) result[process.Pid] = process;
  return result;
}

bool DescendsFrom(const std::map<pid_t, TProcStat>& AAll, pid_t APid, pid_t AAncestor) {
  for (int depth = 0; depth < 64 && APid > 1; ++depth) {
    if (APid == AAncestor) return true;
    const auto it = AAll.find(APid);
    if (it == AAll.end()) return false;
    APid = it->second.Parent;
  }
  return false;
}

std::set<pid_t> EngineProcessIds() {
  std::set<pid_t> result;
  for (const TProcStat& process : ProcessTable())
    if (IsEngineProcess(process)) result.insert(process.Pid);
  return result;
}

// Chromium or Xvfb processes that are ours: below this test process (lanternview's, or orphans
// of them, which this subreaper adopts), or new since ABefore and pointing at our build folder.
// Other people's browsers on the same machine are neither.
std::map<pid_t, std::string> OurEngineProcesses(const std::set<pid_t>& ABefore) {
  std::map<pid_t, std::string> result;
  const std::map<pid_t, TProcStat> all = Processes();
  for (const auto& [pid, process] : all) {
    if (!IsEngineProcess(process)) continue;
    const std::string command = CommandOf(pid);
    const bool below = DescendsFrom(all, pid, ::getpid());
    const bool newAndOurs = !ABefore.contains(pid) && command.find(LV_BINARY_DIR) != std::string::npos;
    if (below || newAndOurs) result[pid] = std::to_string(pid) + " " + command.substr(0, 200);
  }
  return result;
}

// Waits until each of our engine processes has ended (a zombie counts), up to ATimeout in all;
// returns those still running then.
std::vector<std::string> EngineProcessesLeft(const std::set<pid_t>& ABefore, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  std::vector<std::string> left;
  for (const auto& [pid, description] : OurEngineProcesses(ABefore)) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!EndsWithin(pid, std::max(wait, std::chrono::milliseconds(0)))) left.push_back(description);
  }
  return left;
}

// --- pictures ---

// The rows [top, bottom) of column AX, from AFromY down to AToY, whose pixels are not ABackground
// and that follow one another from the first such row: the extent of what covers the background.
struct TRun {
  int Top = -1;
  int Bottom = -1;
  int Height() const { return Bottom - Top; }
};

TRun ForegroundRun(const TFrame& AFrame, int AX, int AFromY, int AToY, const TRgb& ABackground) {
  TRun run;
  for (int y = AFromY; y < AToY; ++y) {
    const bool foreground = AFrame.Pixel(AX, y) != ABackground;
    if (foreground && run.Top < 0) run.Top = y;
    if (!foreground && run.Top >= 0) {
      run.Bottom = y;
      return run;
    }
  }
  if (run.Top >= 0) run.Bottom = AToY;
  return run;
}

class Commands : public THostHarness {
 protected:
  // Runs AExpression in the page and returns what it logged, after APrefix.
  std::optional<std::string> Evaluate(const std::string& APrefix, const std::string& AExpression) {
    const uint64_t after = LastConsoleId();
    SendCommand(host::JavaScriptCommand("console.log('" + APrefix + "' + (" + AExpression + "))"));
    return WaitForConsoleStarting(APrefix, after, kReactionTimeout);
  }
  // Starts lanternview and waits for its links and its first picture: commands reach the engine
  // only once the browser exists, and the picture shows that it does. The host's counts carry
  // over from an earlier lanternview of the same test, so only what comes after the start counts.
  void StartReady() {
    const THostStats before = Host().Stats(false);
    StartLanternview();
    ASSERT_TRUE(WaitFor(
        [&](const THostStats& s) {
          return s.DrawLinks > before.DrawLinks && s.CommandLinks > before.CommandLinks && s.CommandLinkOpen &&
                 s.Frames - s.EmptyFrames > before.Frames - before.EmptyFrames;
        },
        kFrameTimeout))
        << "no links or no picture from the new lanternview";
  }
};

// One plain page through its life: load, script, resize, and the end by "Destroy".
TEST_F(Commands, LoadScriptResizeAndDestroy) {
  const std::set<pid_t> before = EngineProcessIds();
  StartReady();
  {
    const THostStats stats = Host().Stats(false);
    EXPECT_LT(stats.DrawAcceptIndex, stats.CommandAcceptIndex) << "ACTN must come after DRAW";
  }

  constexpr TRgb kLoaded{32, 96, 160};
  SendCommand(host::LoadWebUrlCommand("data:text/html,<html style='background:rgb(32,96,160)'></html>"));
  const std::optional<TFrame> loaded = WaitForFrame([&](const TFrame& f) { return f.Pixel(0, 0) == kLoaded; });
  ASSERT_TRUE(loaded) << "the loaded page's colour never showed";
  EXPECT_TRUE(loaded->Filled(kLoaded)) << "bottom-right "
                                       << host::ToString(loaded->Pixel(loaded->Width() - 1, loaded->Height() - 1));

  constexpr TRgb kScripted{200, 40, 120};
  SendCommand(host::JavaScriptCommand("document.documentElement.style.background = 'rgb(200, 40, 120)'"));
  const std::optional<TFrame> scripted = WaitForFrame([&](const TFrame& f) { return f.Pixel(0, 0) == kScripted; });
  ASSERT_TRUE(scripted) << "the script's colour never showed";
  EXPECT_TRUE(scripted->Filled(kScripted));

  // Shrinking and then growing past the start size: the grown picture must be the page all over,
  // with no stale or unpainted band from the smaller buffer.
  SendCommand(host::WindowSizeCommand(400, 300));
  ASSERT_TRUE(WaitForFrame([](const TFrame& f) { return f.Width() == 400 && f.Height() == 300; }));
  SendCommand(host::WindowSizeCommand(800, 600));
  const std::optional<TFrame> grown =
      WaitForFrame([&](const TFrame& f) { return f.Width() == 800 && f.Height() == 600 && f.Filled(kScripted); });
  EXPECT_TRUE(grown) << "no 800x600 frame filled with the page's colour";

  // The engine's processes are found while they run, so finding none below means they are gone.
  EXPECT_FALSE(OurEngineProcesses(before).empty()) << "the process check cannot see lanternview's engine";
  SendCommand(host::DestroyCommand());
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), 0);
  EXPECT_TRUE(WaitFor([](const THostStats& s) { return !s.CommandLinkOpen; }, kReactionTimeout))
      << "the command link stayed open after Destroy";
  // The browser tree ends within ≈ 0.1 s of its pipe closing; this bounds the wait, it does not pace it.
  for (const std::string& process : EngineProcessesLeft(before, kProcessEndTimeout))
    ADD_FAILURE() << "engine process left after Destroy: " << process;
}

// "WindowSize" up to the largest common display and back: frames of each size show the page
// whole (a colour in each corner), and the page's screen is the view each time.
TEST_F(Commands, WindowSizeUpTo4KGivesFramesOfThePageAndTheScreenFollows) {
  StartReady();
  SendCommand(host::LoadWebUrlCommand(
      "data:text/html,<style>div{position:fixed;width:6px;height:6px}</style>"
      "<div style='left:0;top:0;background:rgb(255,0,0)'></div><div style='right:0;top:0;background:rgb(0,255,0)'></div>"
      "<div style='left:0;bottom:0;background:rgb(0,0,255)'></div>"
      "<div style='right:0;bottom:0;background:rgb(255,0,255)'></div>"));
  struct TCase {
    int Width, Height;
  };
  for (const TCase& c : {TCase{3840, 2160}, TCase{4096, 4096}, TCase{640, 480}}) {
    const std::string size = std::to_string(c.Width) + "x" + std::to_string(c.Height);
    SCOPED_TRACE(size);
    SendCommand(host::WindowSizeCommand(c.Width, c.Height));
    const std::optional<TFrame> frame = WaitForFrame([&](const TFrame& f) {
      return f.Width() == c.Width && f.Height() == c.Height && f.Pixel(0, 0) == TRgb{255, 0, 0} &&
             f.Pixel(c.Width - 1, 0) == TRgb{0, 255, 0} && f.Pixel(0, c.Height - 1) == TRgb{0, 0, 255} &&
             f.Pixel(c.Width - 1, c.Height - 1) == TRgb{255, 0, 255} && f.Pixel(c.Width / 2, c.Height / 2) == TRgb{255, 255, 255};
    });
    EXPECT_TRUE(frame) << "no frame of the page at this size";
    // The page hears of its new screen by another way than of its new size: ask until it shows.
    std::optional<std::string> screen;
    const auto deadline = std::chrono::steady_clock::now() + kReactionTimeout;
    while (screen != size + " " + size && std::chrono::steady_clock::now() < deadline) {
      const uint64_t after = LastConsoleId();
      SendCommand(host::JavaScriptCommand("console.log('screen ' + screen.width + 'x' + screen.height + ' ' + innerWidth + 'x' + innerHeight)"));
      screen = WaitForConsoleStarting("screen ", after);
    }
    EXPECT_EQ(screen, size + " " + size);
  }
}

// After a "WindowSize", once its first frame has come, every frame has the new size, also when
// the engine was asked again before the first resize had ended (the view asks again as it
// follows the paint): the browser asks a window one pixel smaller each way when told the size
// its screen has already.
TEST_F(Commands, EveryFrameAfterAWindowSizesFirstHasItsSize) {
  StartReady();
  SendCommand(host::LoadWebUrlCommand(
      "data:text/html,<script>let n = 0; (function f() { document.documentElement.style.background ="
      " 'rgb(' + (n++ %25 256) + ',90,40)'; requestAnimationFrame(f); })()</script>"));
  struct TCase {
    int Width, Height;
  };
  // The race that made it happen comes now and then: many resizes, each to another size.
  for (const TCase& c : {TCase{1280, 720}, TCase{1920, 1080}, TCase{640, 480}, TCase{1280, 720}, TCase{1000, 700},
                         TCase{1920, 1080}, TCase{800, 600}, TCase{1280, 720}, TCase{1920, 1080}, TCase{640, 480}}) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    std::mutex mutex;
    int sized = 0;
    std::string other;
    WatchFrames([&](const TFrame& f) {
      std::lock_guard lock(mutex);
      if (f.Width() == c.Width && f.Height() == c.Height) {
        ++sized;
      } else if (sized > 0 && other.empty()) {
        other = std::to_string(f.Width()) + "x" + std::to_string(f.Height()) + " after " + std::to_string(sized);
      }
    });
    SendCommand(host::WindowSizeCommand(c.Width, c.Height));
    // Half a second of the page's frames: the window that went wrong went on taking turns between
    // the two sizes.
    EXPECT_TRUE(WaitFor(
        [&](const THostStats&) {
          std::lock_guard lock(mutex);
          return sized >= 30;
        },
        kReactionTimeout));
    WatchFrames({});
    std::lock_guard lock(mutex);
    EXPECT_EQ(other, "") << "a frame of another size";
  }
}

// One page with a button, a select, an input field and room to scroll.
TEST_F(Commands, MouseKeysAndWheelReachThePage) {
  StartReady();
  constexpr TRgb kBackground{40, 120, 80};
  SendCommand(host::LoadWebUrlCommand(FileUrl("commands.html")));
  ASSERT_TRUE(WaitForConsoleStarting("commands page ready", 0, kFrameTimeout));
  const std::optional<TFrame> page = WaitForFrame([&](const TFrame& f) { return f.Pixel(400, 250) == kBackground; });
  ASSERT_TRUE(page) << "the file page's colour never showed";

  // A click is one press and one release at the given point: exactly one click, detail 1.
  SendCommand(host::MouseClickCommand(100, 50));
  const std::optional<std::string> click = WaitForConsoleStarting("click ");
  ASSERT_TRUE(click) << "the button saw no click";
  EXPECT_EQ(*click, "100 50 1");

  // The select's list opens below it (y ≥ 152) over the background; its middle is the second of
  // its three options.
  constexpr int kListX = 40;
  constexpr int kSelectBottom = 152;
  constexpr int kInputTop = 340;
  const TRun closedRun = ForegroundRun(*page, kListX, kSelectBottom + 1, kInputTop, kBackground);
  ASSERT_EQ(closedRun.Top, -1) << "something covers the background below the select before it opens";
  SendCommand(host::MouseClickCommand(120, 136));
  TRun list;
  const std::optional<TFrame> open = WaitForFrame([&](const TFrame& f) {
    list = ForegroundRun(f, kListX, kSelectBottom + 1, kInputTop, kBackground);
    return list.Height() >= 30;
  });
  ASSERT_TRUE(open) << "no frame showed the open list below the select";
  EXPECT_EQ(open->Pixel(400, 250), kBackground) << "the page around the list is not the page's";
  EXPECT_LE(list.Top, kSelectBottom + 4) << "the list does not start right below the select";
  SendCommand(host::MouseClickCommand(120, (list.Top + list.Bottom) / 2));
  const std::optional<std::string> change = WaitForConsoleStarting("change ");
  EXPECT_EQ(change.value_or("no change event"), "second");
  EXPECT_TRUE(WaitForFrame([&](const TFrame& f) {
    return ForegroundRun(f, kListX, kSelectBottom + 1, kInputTop, kBackground).Top == -1;
  })) << "the list never left the frames";
  EXPECT_EQ(Evaluate("value ", "choice.value").value_or("(no answer)"), "second");

  // Each character as the host types it: key down, character, key up; each must land once.
  ASSERT_EQ(Evaluate("focused ", "(text.focus(), document.activeElement === text)").value_or("(no answer)"), "true");
  for (const char c : std::string("ab")) {
    const int virtualKey = c - 'a' + 'A';
    SendCommand(host::KeyPressCommand(TKeyType::KeyDown, virtualKey));
    SendCommand(host::KeyPressCommand(TKeyType::Char, c));
    SendCommand(host::KeyPressCommand(TKeyType::KeyUp, virtualKey));
  }
  const std::optional<std::string> typed = WaitForConsoleStarting("input ab");
  EXPECT_TRUE(typed) << "the field never held \"ab\"; it read: "
                     << Evaluate("text ", "JSON.stringify(text.value)").value_or("(no answer)");
  EXPECT_EQ(Evaluate("text ", "text.value").value_or("(no answer)"), "ab");

  // The host's negative delta scrolls down.
  SendCommand(host::MouseWheelCommand(400, 250, 0, -120));
  EXPECT_TRUE(WaitForConsoleStarting("scrolled")) << "the page did not scroll down";
  const std::optional<std::string> scrollY = Evaluate("scrollY ", "scrollY");
  ASSERT_TRUE(scrollY);
  EXPECT_GT(std::stod(*scrollY), 0.0);

  // Long after the click: a second click or a stray press would have shown by now.
  EXPECT_EQ(Evaluate("counts ", "[counts.mousedown, counts.mouseup, counts.click, counts.dblclick].join(' ')")
                .value_or("(no answer)"),
            "1 1 1 0")
      << "presses, releases, clicks and double clicks on the button";
}

// A document that cannot run ends the command link for good, while the page keeps painting.
TEST_F(Commands, ABadDocumentClosesTheCommandLinkAndFramesGoOn) {
  const struct {
    const char* Name;
    std::string Payload;
  } cases[] = {
      {"not well-formed XML", "<MouseClick><MouseX>1</MouseX>"},
      {"a value that is no integer", "<MouseClick><MouseX>one</MouseX><MouseY>2</MouseY></MouseClick>"},
  };
  // Red steps through all its values, one per animation frame.
  const std::string animated =
      "data:text/html,<script>let n = 0; function f() { n = (n + 8) %25 256; "
      "document.documentElement.style.background = `rgb(${n}, 0, 0)`; requestAnimationFrame(f); } "
      "requestAnimationFrame(f);</script>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartReady();
    SendCommand(host::LoadWebUrlCommand(animated));
    const std::optional<TFrame> first =
        WaitForFrame([](const TFrame& f) { return f.Pixel(0, 0).G == 0 && f.Pixel(0, 0).R != 255; });
    ASSERT_TRUE(first) << "the animated page never showed";

    Host().SendRaw(std::span(reinterpret_cast<const uint8_t*>(c.Payload.data()), c.Payload.size()));
    EXPECT_TRUE(WaitFor([](const THostStats& s) { return !s.CommandLinkOpen; }, kReactionTimeout))
        << "the command link stayed open";

    const size_t frames = Host().Stats(false).Frames;
    EXPECT_TRUE(WaitFor([&](const THostStats& s) { return s.Frames >= frames + 10; }, kReactionTimeout))
        << "frames stopped after the command link closed";
    const std::optional<TFrame> latest = WaitForAnyFrame();
    ASSERT_TRUE(latest);
    EXPECT_TRUE(WaitForFrame([&](const TFrame& f) { return f.Pixel(0, 0) != latest->Pixel(0, 0); }, kReactionTimeout))
        << "the picture stopped changing";
    EXPECT_TRUE(Lanternview().Running());
    KillLanternview();
  }
}

}  // namespace
}  // namespace lv::e2e
