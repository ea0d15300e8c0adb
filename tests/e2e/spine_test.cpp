// The spine of the host link, end to end: the real lanternview and Chromium against the
// reference host.
#include <gtest/gtest.h>

#include "e2e/host_harness.h"

namespace lv::e2e {
namespace {

using host::TFrame;
using host::THostStats;
using host::TRgb;

constexpr TRgb kWhite{255, 255, 255};
constexpr TRgb kRed{255, 0, 0};

using Spine = THostHarness;

TEST_F(Spine, TheDrawLinkAnnouncesItselfBeforeTheCommandLink) {
  StartLanternview();
  ASSERT_TRUE(WaitForLinks());
  const THostStats stats = Host().Stats();
  EXPECT_EQ(stats.DrawHead, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04, 0x44, 0x52, 0x41, 0x57}));
  EXPECT_EQ(stats.CommandHead, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04, 0x41, 0x43, 0x54, 0x4E}));
  EXPECT_EQ(stats.DrawAcceptIndex, 1u);
  EXPECT_EQ(stats.CommandAcceptIndex, 2u);
  EXPECT_EQ(stats.DrawLinks, 1u);
  EXPECT_EQ(stats.CommandLinks, 1u);
  EXPECT_EQ(stats.UnknownLinks, 0u);
}

TEST_F(Spine, TheFirstPictureIsTheWhiteBlankViewAt734By490) {
  StartLanternview();
  const std::optional<TFrame> frame = WaitForAnyFrame();
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->Width(), 734);
  ASSERT_EQ(frame->Height(), 490);
  EXPECT_EQ(frame->Bytes().size(), 1'080'014u);
  EXPECT_EQ(frame->CountPixels(kWhite), 734u * 490u)
      << "top-left " << host::ToString(frame->Pixel(0, 0)) << ", bottom-right " << host::ToString(frame->Pixel(733, 489));
}

// Needs the "JavaScript" command: passes once the command set exists.
TEST_F(Spine, AConsoleMessageComesOnAConnectionOfItsOwn) {
  StartLanternview();
  ASSERT_TRUE(WaitForLinks());
  // Scripts run only in a browser that exists; its first picture shows that it does.
  ASSERT_TRUE(WaitForAnyFrame());
  SendCommand(host::JavaScriptCommand("console.log(\"hello\")"));
  const std::optional<host::TConsoleMessage> message = WaitForConsole("hello");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->Wire,
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x09, 0x43, 0x4D, 0x53, 0x47, 0x68, 0x65, 0x6C, 0x6C, 0x6F}));
  const THostStats stats = Host().Stats();
  EXPECT_EQ(stats.ConsoleLinks, 1u);
  EXPECT_EQ(stats.Connections, 3u);
}

// Needs the "WindowSize" and "JavaScript" commands.
TEST_F(Spine, WindowSizeGivesFramesOfTheNewSize) {
  StartLanternview();
  ASSERT_TRUE(WaitForLinks());
  ASSERT_TRUE(WaitForAnyFrame());
  SendCommand(host::WindowSizeCommand(400, 300));
  ASSERT_TRUE(WaitForFrame([](const TFrame& f) { return f.Width() == 400 && f.Height() == 300; }));

  // A repaint at the new size must fill the whole picture: a stale or misplaced buffer shows
  // as pixels of another colour.
  SendCommand(host::JavaScriptCommand("document.documentElement.style.background = 'rgb(255, 0, 0)'"));
  const std::optional<TFrame> red = WaitForFrame([](const TFrame& f) { return f.Pixel(0, 0) == kRed; });
  ASSERT_TRUE(red);
  EXPECT_EQ(red->Width(), 400);
  EXPECT_EQ(red->Height(), 300);
  EXPECT_EQ(red->CountPixels(kRed), 400u * 300u) << "bottom-right " << host::ToString(red->Pixel(399, 299));
}

// Needs the "JavaScript" and "Destroy" commands.
TEST_F(Spine, OnceTheHostClosesTheDrawLinkNothingConnectsAgain) {
  StartLanternview();
  ASSERT_TRUE(WaitForLinks());
  ASSERT_TRUE(WaitForAnyFrame());
  // A console message that does arrive shows the negative check below could see one.
  SendCommand(host::JavaScriptCommand("console.log('before')"));
  ASSERT_TRUE(WaitForConsole("before"));

  Host().CloseDrawLink();
  ASSERT_TRUE(WaitFor([](const THostStats& s) { return !s.DrawLinkOpen; }, 10s));
  const size_t connections = Host().Stats(false).Connections;
  SendCommand(host::JavaScriptCommand("console.log('after'); document.body.textContent = 'repaint'"));
  EXPECT_FALSE(WaitFor([&](const THostStats& s) { return s.Connections > connections; }, 5s))
      << "a connection came after the draw link was closed";
  EXPECT_TRUE(Lanternview().Running());

  // It still takes commands, in order: the script above ran before this.
  SendCommand(host::DestroyCommand());
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), 0);
  EXPECT_EQ(Host().Stats(false).Connections, connections);
}

TEST_F(Spine, WithoutADrawPortNothingConnects) {
  // How long a start takes to reach the host here bounds the silence worth waiting for.
  const auto start = std::chrono::steady_clock::now();
  StartLanternview();
  ASSERT_TRUE(WaitForLinks());
  const auto linkTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  KillLanternview();
  const auto silence = 2 * linkTime + 3s;

  const std::string port = std::to_string(Host().Port());
  const std::vector<std::string> cases[] = {
      {},                      // no switch at all
      {"--drawPort=" + port},  // the double hyphen leaves "-drawPort" as the name: no match
  };
  for (const auto& args : cases) {
    const size_t before = Host().Stats(false).Connections;
    StartLanternview(args, false);
    EXPECT_FALSE(WaitFor([&](const THostStats& s) { return s.Connections > before; }, silence))
        << "connected with arguments: " << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(Lanternview().Running());
    KillLanternview();
  }
}

}  // namespace
}  // namespace lv::e2e
