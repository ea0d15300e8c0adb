// The real engine's one lifecycle state and what callers on other threads read from it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/cef/real/lifecycle.h"

namespace lv {
namespace {

using S = TEngineState;

TEST(EngineLifecycle, WhatCallersSeeAlongALife) {
  struct TStage {
    S State;
    bool ContextInitialized;
    bool BrowserExists;
    bool Running;
    bool Watching;
  };
  // A browser opened and closed, then Shutdown.
  const TStage stages[] = {
      {S::Attaching, false, false, true, true}, {S::Ready, true, false, true, true},
      {S::Browsing, true, true, true, true},    {S::Closing, true, true, true, true},
      {S::Closed, false, false, true, true},    {S::Stopping, false, false, false, false},
      {S::Stopped, false, false, false, false},
  };
  TEngineLifecycle life;
  EXPECT_FALSE(life.Running());
  for (const TStage& stage : stages) {
    SCOPED_TRACE(StateName(stage.State));
    ASSERT_TRUE(life.MoveTo(stage.State));
    EXPECT_EQ(life.ContextInitialized(), stage.ContextInitialized);
    EXPECT_EQ(life.BrowserExists(), stage.BrowserExists);
    EXPECT_EQ(life.Running(), stage.Running);
    EXPECT_EQ(life.Watching(), stage.Watching);
  }
}

TEST(EngineLifecycle, RefusesMovesThatWouldRepeatOrSkipAStep) {
  struct TCase {
    std::vector<S> Path;  // legal moves from Idle
    S Refused;
  };
  const TCase cases[] = {
      {{}, S::Stopping},                                   // Shutdown before Start does nothing
      {{}, S::Browsing},                                   // no browser before the engine started
      {{S::Attaching}, S::Browsing},                       // nor before it is ready
      {{S::Attaching, S::Ready, S::Browsing}, S::Browsing},  // one browser only
      {{S::Attaching, S::Lost}, S::Lost},                  // a loss is reported once
      {{S::Attaching, S::Lost}, S::Ready},                 // and is final
      {{S::Attaching, S::Stopping}, S::Lost},              // an asked-for end is no loss
      {{S::Attaching, S::Stopping}, S::Stopping},          // Shutdown runs once
      {{S::Attaching, S::Stopping, S::Stopped}, S::Stopping},
      {{S::Attaching, S::Ready, S::Browsing, S::Closing, S::Closed}, S::Browsing},  // no second browser
  };
  for (const TCase& c : cases) {
    TEngineLifecycle life;
    for (S step : c.Path) ASSERT_TRUE(life.MoveTo(step)) << StateName(step);
    const S before = life.State();
    EXPECT_FALSE(life.MoveTo(c.Refused)) << StateName(before) << " -> " << StateName(c.Refused);
    EXPECT_EQ(life.State(), before);
  }
}

TEST(EngineLifecycle, ExactlyOneOfRacingCallersOpensTheBrowser) {
  for (int round = 0; round < 50; ++round) {
    TEngineLifecycle life;
    ASSERT_TRUE(life.MoveTo(S::Attaching));
    ASSERT_TRUE(life.MoveTo(S::Ready));
    std::atomic<int> opened{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
      callers.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (life.MoveTo(S::Browsing)) ++opened;
      });
    go = true;
    for (auto& t : callers) t.join();
    ASSERT_EQ(opened, 1);
  }
}

}  // namespace
}  // namespace lv
