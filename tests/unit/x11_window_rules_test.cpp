// The window manager's rules for the page's window on our private display: which map, move and
// resize requests are granted and at what size, and how long frames wait for the browser to draw.
#include <gtest/gtest.h>

#include <optional>

#include "platform/cef/x11/window_rules.h"

namespace lv {
namespace {

constexpr TXWindowId kPage = 7;
constexpr TXWindowId kOther = 9;
constexpr unsigned long kMove = kXConfigX | kXConfigY;
constexpr unsigned long kSize = kXConfigWidth | kXConfigHeight;
constexpr unsigned long kStack = kXConfigSibling | kXConfigStackMode;
constexpr TXSize kPresent{800, 600};
constexpr int64_t kNow = 1'000'000;

struct TRulesState {
  TXSize Monitor{0, 0};
  std::optional<TXSize> Kept;      // KeepSize with the window's present size
  std::optional<TXSize> Expected;  // then ExpectResize
  int Slack = 1;
};

TXWindowRules MakeRules(const TRulesState& AState) {
  TXWindowRules rules;
  rules.GrantPage(kPage);
  rules.SetMonitor(AState.Monitor.first, AState.Monitor.second);
  if (AState.Kept) rules.KeepSize(AState.Kept);
  if (AState.Expected) rules.ExpectResize(AState.Expected->first, AState.Expected->second, AState.Slack);
  return rules;
}

struct TConfigureCase {
  const char* Name;
  TRulesState State;
  TXConfigureAsk Ask;
  TXWindowId MainId;  // 0: the page's window has been granted its map but not mapped yet
  unsigned long Mask;
  TXSize Size;
  bool Refusal;
};

TEST(WindowRules, EachConfigureRequestIsGrantedOrRefusedByItsRule) {
  const TRulesState waiting{{1001, 701}, kPresent, TXSize{1000, 700}, 1};
  const TRulesState kept{{800, 600}, kPresent, std::nullopt, 1};
  const TRulesState monitorOnly{{800, 600}, std::nullopt, std::nullopt, 1};
  const TRulesState fresh{{0, 0}, std::nullopt, std::nullopt, 1};
  const TConfigureCase cases[] = {
      {"the resize we asked for", {{1200, 900}, kPresent, TXSize{1000, 700}, 1}, {kPage, kSize, 1000, 700}, kPage,
       kSize, {1000, 700}, false},
      {"within the rounding slack of it", {{1001, 701}, kPresent, TXSize{1001, 701}, 2}, {kPage, kSize, 999, 699},
       kPage, kSize, {999, 699}, false},
      {"a slack under one counts as one", {{1001, 701}, kPresent, TXSize{1000, 700}, 0}, {kPage, kSize, 1001, 701},
       kPage, kSize, {1001, 701}, false},
      {"beyond the slack", waiting, {kPage, kSize, 1002, 700}, kPage, 0, {1002, 700}, true},
      {"a page's resizeTo", kept, {kPage, kSize, 300, 200}, kPage, 0, {300, 200}, true},
      {"only the width changed", kept, {kPage, kXConfigWidth, 300, 600}, kPage, 0, {300, 600}, true},
      {"the size the window keeps", kept, {kPage, kSize, 800, 600}, kPage, kSize, {800, 600}, false},
      {"before we ever asked, a resize is not refused", fresh, {kPage, kSize, 300, 200}, kPage, kSize, {300, 200},
       false},
      {"a move", kept, {kPage, kMove, 800, 600}, kPage, 0, {800, 600}, true},
      {"a move with the resize we asked for", waiting, {kPage, kMove | kSize, 1000, 700}, kPage, kSize, {1000, 700},
       true},
      {"restacking is dropped without an answer", kept, {kPage, kStack, 800, 600}, kPage, 0, {800, 600}, false},
      {"the border is carried out", kept, {kPage, kXConfigBorder, 800, 600}, kPage, kXConfigBorder, {800, 600}, false},
      // The browser sizes its window one pixel less than the monitor each way.
      {"one pixel less than the monitor", monitorOnly, {kPage, kSize, 799, 599}, kPage, kSize, {800, 600}, false},
      {"one pixel less within the slack of our size", {{1000, 700}, kPresent, TXSize{1000, 700}, 1},
       {kPage, kSize, 999, 699}, kPage, kSize, {1000, 700}, false},
      {"exactly our size, one less than the monitor", waiting, {kPage, kSize, 1000, 700}, kPage, kSize, {1000, 700},
       false},
      {"one pixel less, only the width named", monitorOnly, {kPage, kXConfigWidth, 799, 599}, kPage, kXConfigWidth,
       {799, 599}, false},
      {"one pixel less, by another window", monitorOnly, {kOther, kSize, 799, 599}, kPage, kSize, {799, 599}, false},
      {"granted but not mapped: its move is not refused", kept, {kPage, kMove | kStack, 800, 600}, 0, kMove,
       {800, 600}, false},
      {"granted but not mapped: one pixel less than the monitor", monitorOnly, {kPage, kSize, 799, 599}, 0, kSize,
       {800, 600}, false},
      {"another window moves, resizes and restacks as it asks", kept,
       {kOther, kMove | kSize | kStack, 300, 200}, kPage, kMove | kSize | kStack, {300, 200}, false},
  };
  for (const auto& c : cases) {
    TXWindowRules rules = MakeRules(c.State);
    const TXConfigureGrant grant = rules.Configure(c.Ask, c.MainId, kPresent, kNow);
    EXPECT_EQ(grant.Mask, c.Mask) << c.Name;
    EXPECT_EQ(TXSize(grant.Width, grant.Height), c.Size) << c.Name;
    EXPECT_EQ(grant.AnswerRefusal, c.Refusal) << c.Name;
  }
}

TEST(WindowRules, TheSizeGrantedForOurResizeIsKeptAndOthersRefused) {
  TXWindowRules rules = MakeRules({{1001, 701}, kPresent, TXSize{1000, 700}, 2});
  EXPECT_EQ(rules.Configure({kPage, kSize, 999, 699}, kPage, kPresent, kNow).Mask, kSize);
  // The answer counts once: from then on the size granted is the one kept, and even ours is refused.
  EXPECT_EQ(rules.Configure({kPage, kSize, 999, 699}, kPage, {999, 699}, kNow).Mask, kSize);
  const TXConfigureGrant other = rules.Configure({kPage, kSize, 1000, 700}, kPage, {999, 699}, kNow);
  EXPECT_EQ(other.Mask, 0u);
  EXPECT_TRUE(other.AnswerRefusal);
}

TEST(WindowRules, TheBrowsersFitToTheScreenCanComeBeforeOurResize) {
  // A resize makes the monitor one pixel larger than the view: the browser fits its window to
  // that (one pixel less, the view's size) before our Browser.setWindowBounds is read.
  TXWindowRules rules = MakeRules({{1001, 701}, kPresent, TXSize{1000, 700}, 1});
  const TXConfigureGrant fit = rules.Configure({kPage, kSize, 1000, 700}, kPage, kPresent, kNow);
  EXPECT_EQ(fit.Mask, kSize);
  EXPECT_EQ(TXSize(fit.Width, fit.Height), TXSize(1000, 700));
  // Then ours, for the same size: kept, not refused.
  const TXConfigureGrant ours = rules.Configure({kPage, kSize, 1000, 700}, kPage, {1000, 700}, kNow);
  EXPECT_EQ(ours.Mask, kSize);
  EXPECT_FALSE(ours.AnswerRefusal);
  // The monitor takes the view's size and the browser fits again, one pixel less: refused, the
  // window keeps the view's size.
  rules.SetMonitor(1000, 700);
  const TXConfigureGrant refit = rules.Configure({kPage, kSize, 999, 699}, kPage, {1000, 700}, kNow);
  EXPECT_EQ(refit.Mask, 0u);
  EXPECT_TRUE(refit.AnswerRefusal);
}

TEST(WindowRules, KeepingThePresentSizeDropsTheResizeAwaited) {
  TXWindowRules rules = MakeRules({{1001, 701}, kPresent, TXSize{1000, 700}, 1});
  rules.KeepSize(kPresent);
  EXPECT_EQ(rules.Configure({kPage, kSize, 1000, 700}, kPage, kPresent, kNow).Mask, 0u);
  EXPECT_EQ(rules.Configure({kPage, kSize, 800, 600}, kPage, kPresent, kNow).Mask, kSize);
}

TEST(WindowRules, ThePageWindowIsTheFirstBrowserWindowGranted) {
  TXWindowRules rules;
  EXPECT_TRUE(rules.WantsPage(0));
  EXPECT_FALSE(rules.WantsPage(kPage));  // found by its map already
  rules.GrantPage(kPage);
  EXPECT_FALSE(rules.WantsPage(0));
  EXPECT_TRUE(rules.IsPage(kPage, 0));
  EXPECT_FALSE(rules.IsPage(kOther, 0));
  EXPECT_TRUE(rules.IsPage(kOther, kOther));
  EXPECT_FALSE(rules.MayRestack(kPage, 0));
  EXPECT_TRUE(rules.MayRestack(kOther, 0));
  EXPECT_FALSE(rules.PageDestroyed(kOther));
  EXPECT_TRUE(rules.PageDestroyed(kPage));
  EXPECT_TRUE(rules.WantsPage(0));
}

TEST(WindowRules, ThePageMapsAtTheMonitorsSizeWhenItAsksOnePixelLess) {
  struct TMapCase {
    const char* Name;
    TXSize Monitor;
    TXSize Asked;
    TXSize Mapped;
  } const cases[] = {
      {"one pixel less each way", {800, 600}, {799, 599}, {800, 600}},
      {"one pixel less one way only", {800, 600}, {799, 600}, {799, 600}},
      {"the monitor's size", {800, 600}, {800, 600}, {800, 600}},
      {"no monitor set yet", {0, 0}, {-1, -1}, {-1, -1}},
      {"a monitor of one pixel", {1, 1}, {0, 0}, {0, 0}},
      {"a monitor one pixel wide", {1, 600}, {0, 599}, {0, 599}},
      {"the smallest monitor that counts", {2, 2}, {1, 1}, {2, 2}},
  };
  for (const auto& c : cases) {
    TXWindowRules rules;
    rules.SetMonitor(c.Monitor.first, c.Monitor.second);
    EXPECT_EQ(rules.MapPage(c.Asked, kNow), c.Mapped) << c.Name;
    EXPECT_EQ(rules.Monitor(), c.Monitor) << c.Name;
  }
}

TEST(WindowRules, FramesWaitForTheBrowsersDrawingAfterAMapOrAGrantedResize) {
  TXWindowRules rules = MakeRules({{800, 600}, kPresent, std::nullopt, 1});
  EXPECT_FALSE(rules.AwaitingDraw(kNow));
  EXPECT_EQ(rules.MillisecondsToDrawn(kNow), -1);

  rules.MapPage({799, 599}, kNow);
  EXPECT_TRUE(rules.AwaitingDraw(kNow));
  rules.Drew({799, 599});  // the size it asked, not the one it got
  EXPECT_TRUE(rules.AwaitingDraw(kNow));
  rules.Drew({800, 600});
  EXPECT_FALSE(rules.AwaitingDraw(kNow));

  // A refused resize and one to the present size start no wait.
  rules.Configure({kPage, kSize, 300, 200}, kPage, kPresent, kNow);
  rules.Configure({kPage, kSize, 800, 600}, kPage, kPresent, kNow);
  EXPECT_FALSE(rules.AwaitingDraw(kNow));

  rules.ExpectResize(1000, 700, 1);
  rules.Configure({kPage, kSize, 1000, 700}, kPage, kPresent, kNow);
  EXPECT_TRUE(rules.AwaitingDraw(kNow));
  EXPECT_EQ(rules.MillisecondsToDrawn(kNow), TXWindowRules::kDrawWaitLimitMs);
  EXPECT_EQ(rules.MillisecondsToDrawn(kNow + 400), TXWindowRules::kDrawWaitLimitMs - 400);
  rules.Drew({800, 600});  // drawing that reached the server before the resize
  EXPECT_TRUE(rules.AwaitingDraw(kNow + 999));
  EXPECT_FALSE(rules.AwaitingDraw(kNow + TXWindowRules::kDrawWaitLimitMs));  // the browser never drew
  EXPECT_EQ(rules.MillisecondsToDrawn(kNow + TXWindowRules::kDrawWaitLimitMs), -1);

  // A window that is not mapped yet waits only from its map; a window gone waits for nothing.
  rules.Drew({1000, 700});
  rules.Configure({kPage, kSize, 500, 400}, 0, kPresent, kNow);
  EXPECT_FALSE(rules.AwaitingDraw(kNow));
  rules.MapPage({500, 400}, kNow);
  EXPECT_TRUE(rules.AwaitingDraw(kNow));
  rules.ForgetDraw();
  EXPECT_FALSE(rules.AwaitingDraw(kNow));
}

}  // namespace
}  // namespace lv
