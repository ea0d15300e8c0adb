// Several lanternviews started at once from one folder: each takes a profile of its own and
// renders its own page.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/profile_slot.h"
#include "e2e/data_url.h"
#include "e2e/host_harness.h"

namespace lv::e2e {
namespace {

namespace fs = std::filesystem;
using host::TFrame;
using host::TRgb;

// Gives each lanternview a host of its own, paired by index in FHosts and FInstances. The base
// fixture's host still runs, but no lanternview is started against it here.
class Instances : public THostHarness {
 protected:
  void SetUp() override {
    THostHarness::SetUp();
    // The process id keeps test processes running side by side apart; a leftover folder under a
    // reused id is cleared first.
    FFolder = fs::path(::testing::TempDir()) / ("lv_instances_" + std::to_string(::getpid()));
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
    // A folder of their own, so the slots they take are this test's alone.
    fs::copy_file(LanternviewPath(), FFolder / "lanternview");
  }
  void TearDown() override {
    // Instances go before the hosts they are linked to, and before the base's check for surviving
    // processes. The folder goes last, since it holds their executable and profiles.
    for (auto& instance : FInstances) instance.reset();
    for (auto& host : FHosts) host->Stop();
    THostHarness::TearDown();
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
  }

  fs::path FFolder;
  std::vector<std::unique_ptr<host::THostServer>> FHosts;
  std::vector<std::unique_ptr<host::TLanternview>> FInstances;
};

// Waits until the host's latest frame satisfies APredicate.
bool WaitForHostFrame(host::THostServer& AHost, const std::function<bool(const TFrame&)>& APredicate) {
  return AHost.WaitFor(
      [&](const host::THostStats& s) {
        // No picture yet, an empty one or one that fails to decode all count as "not yet", so the
        // wait goes on until a later frame or the timeout.
        if (!s.LastFrame || s.LastFrame->empty()) return false;
        try {
          return APredicate(TFrame::Decode(s.LastFrame));
        } catch (const host::TFrameError&) {
          return false;
        }
      },
      kFrameTimeout);
}

TEST_F(Instances, FourStartedAtOnceFromOneFolderEachRenderTheirOwnPage) {
  constexpr int kCount = 4;
  const TRgb colours[kCount] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}};
  // Nothing waits between the starts, so the four compete for their profile slots.
  for (int i = 0; i < kCount; ++i) {
    FHosts.push_back(std::make_unique<host::THostServer>());
    host::TLanternviewOptions options = DefaultOptions();
    options.Executable = (FFolder / "lanternview").string();
    // The default options point at the fixture's host; each instance needs its own port, or the
    // pictures could not be told apart.
    options.DrawPort = FHosts.back()->Port();
    options.OutputPath = (FFolder / ("out-" + std::to_string(i + 1))).string();
    FInstances.push_back(std::make_unique<host::TLanternview>(std::move(options)));
  }
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE("instance " + std::to_string(i + 1));
    ASSERT_TRUE(WaitForHostFrame(*FHosts[i], [](const TFrame&) { return true; })) << FInstances[i]->Output();
    const TRgb c = colours[i];
    FHosts[i]->SendCommand(host::LoadWebUrlCommand(DataUrl(
                               "<body style='margin:0;background:rgb(" + std::to_string(c.R) + "," +
                               std::to_string(c.G) + "," + std::to_string(c.B) + ")'></body>")),
                           kLinkTimeout);
  }
  // The checks begin only after every load was sent, with all four running. The colours differ, so
  // a page shown by the wrong instance fails here.
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE("instance " + std::to_string(i + 1));
    const TRgb c = colours[i];
    EXPECT_TRUE(WaitForHostFrame(*FHosts[i], [&](const TFrame& f) {
      return f.Filled(c);
    })) << FInstances[i]->Output();
    EXPECT_TRUE(FInstances[i]->Running()) << FInstances[i]->Output();
  }
  // Slots count from 1. Two instances sharing a profile would leave slot 4 without a folder, and
  // one skipping a free slot would create slot 5.
  for (int slot = 1; slot <= kCount; ++slot)
    EXPECT_TRUE(fs::is_directory(ProfileSlotFolder(FFolder.string(), slot))) << "slot " << slot;
  EXPECT_FALSE(fs::exists(ProfileSlotFolder(FFolder.string(), kCount + 1)));
}

}  // namespace
}  // namespace lv::e2e
