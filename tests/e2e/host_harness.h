#pragma once
// End-to-end fixture: a reference host on port 0 and the real lanternview (from the build's
// executable folder) as its child. TearDown kills lanternview with its process group, stops the
// host, and fails the test if any process of ours outlives that.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "e2e/proc_info.h"
#include "host/commands.h"
#include "host/frame.h"
#include "host/host_server.h"
#include "host/lanternview_process.h"
#include "host/shared_frames.h"
#include "support/temp_folder.h"

namespace lv::e2e {

using namespace std::chrono_literals;

// Chromium's first start on a cold, two-core machine is slow; these bound waits, not pace them.
inline constexpr auto kLinkTimeout = 60s;
inline constexpr auto kFrameTimeout = 60s;
inline constexpr auto kExitTimeout = 60s;
// How long lanternview may take to react to a command or an event (a page's console line, a
// changed frame, a closed link): a fraction of a second normally, much longer for a sanitizer
// build next to other load.
inline constexpr auto kReactionTimeout = 30s;
// An end that comes at once (an `_exit` when the parent is gone): margin for a loaded machine,
// short enough to tell "at once" from a poll that comes round only now and then.
inline constexpr auto kPromptExitTimeout = 5s;

// Red steps through its values, one per animation frame, so frames keep coming without commands.
inline const std::string kAnimatedPage =
    "data:text/html,<script>let n = 0; function f() { n = (n + 8) %25 256; "
    "document.documentElement.style.background = `rgb(${n}, 0, 0)`; requestAnimationFrame(f); } "
    "requestAnimationFrame(f);</script>";

// A stand-in for the host process whose end the test decides: it waits until End or its
// destruction kills it.
class TFakeParent {
 public:
  TFakeParent();
  ~TFakeParent() { End(); }
  TFakeParent(const TFakeParent&) = delete;
  TFakeParent& operator=(const TFakeParent&) = delete;
  pid_t Pid() const { return FPid; }
  void End();

 private:
  pid_t FPid;
};

class THostHarness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string LanternviewPath() const;
  // Starts lanternview against this fixture's host (ending any earlier one). Without
  // AWithDrawPort the -drawPort switch is left out; AExtraArgs follow the host's switches.
  host::TLanternview& StartLanternview(std::vector<std::string> AExtraArgs = {}, bool AWithDrawPort = true);
  // Frames in shared memory for every lanternview started from now on (the draw link's BMP
  // frames otherwise); the statistics and the waits on pictures work alike for both.
  void UseSharedMemory(bool AShared) { FSharedMemory = AShared; }
  // The options StartLanternview uses, for a test that needs to change one.
  host::TLanternviewOptions DefaultOptions(bool AWithDrawPort = true) const;
  host::TLanternview& StartLanternviewWith(host::TLanternviewOptions AOptions);
  // Starts lanternview (ending an earlier one) and waits for both links and its first picture;
  // the host's statistics run on across starts, so only what this start adds counts.
  void StartUntilFirstFrame();
  // Ends lanternview and its process group now; the fixture can start another.
  void KillLanternview();

  host::THostServer& Host() { return *FHost; }
  host::TLanternview& Lanternview() { return *FLanternview; }

  bool WaitFor(const std::function<bool(const host::THostStats&)>& APredicate, std::chrono::milliseconds ATimeout) {
    return FHost->WaitFor(APredicate, ATimeout);
  }
  // Waits for the draw link and the command link.
  ::testing::AssertionResult WaitForLinks(std::chrono::milliseconds ATimeout = kLinkTimeout);
  // Waits until the latest picture (empty frames are skipped) satisfies APredicate; frames that
  // came and went between two looks are not offered.
  std::optional<host::TFrame> WaitForFrame(const std::function<bool(const host::TFrame&)>& APredicate,
                                           std::chrono::milliseconds ATimeout = kFrameTimeout);
  std::optional<host::TFrame> WaitForAnyFrame() {
    return WaitForFrame([](const host::TFrame&) { return true; });
  }
  // Waits for a console message with exactly this text whose connection has closed.
  std::optional<host::TConsoleMessage> WaitForConsole(const std::string& AText,
                                                      std::chrono::milliseconds ATimeout = kFrameTimeout);
  // The first complete console message (its connection closed) after the one numbered AAfterId
  // whose text starts with APrefix: the rest of its text.
  std::optional<std::string> WaitForConsoleStarting(const std::string& APrefix, uint64_t AAfterId = 0,
                                                    std::chrono::milliseconds ATimeout = kFrameTimeout);
  // The number of the latest console message so far (0: none): what came before a step is not
  // taken for its answer.
  uint64_t LastConsoleId();
  void SendCommand(const std::string& AXml) { FHost->SendCommand(AXml, kLinkTimeout); }
  // Every console message as it arrives, on one of the host's threads (the statistics keep only
  // the latest few thousand).
  virtual void OnConsoleMessage(const host::TConsoleMessage& /*AMessage*/) {}
  // AWatch sees every valid frame from now on, on the host's thread (empty: none any more).
  void WatchFrames(std::function<void(const host::TFrame&)> AWatch);
  // Every shared-memory frame, on the host's thread; keeping a copy holds its buffer.
  virtual void OnSharedFrame(host::TSharedFrame /*AFrame*/) {}

 private:
  void OnFrame(const std::shared_ptr<const std::vector<uint8_t>>& AFrame);
  void ReapStrays();

  std::optional<test::TTempFolder> FDirHolder;
  std::unique_ptr<host::THostServer> FHost;
  std::unique_ptr<host::TLanternview> FLanternview;
  std::string FLastOutput;  // of a lanternview that was killed earlier in the test
  std::mutex FInvalidMutex;
  size_t FInvalidFrames = 0;
  std::string FFirstInvalid;
  std::mutex FWatchMutex;
  std::function<void(const host::TFrame&)> FFrameWatch;
  bool FSharedMemory = false;
};

}  // namespace lv::e2e
