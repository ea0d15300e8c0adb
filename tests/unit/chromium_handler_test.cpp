// The component keeps its handlers' failures away from the engine, and says each one on stderr.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/cef/chromium.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {
namespace {

TEST(ChromiumHandlers, AFailingHandlerStaysOutOfTheEngineAndLeavesALine) {
  struct TCase {
    std::string Name;
    std::function<void(TChromium&)> Arm;        // sets the handler to throw
    std::function<bool(IEngineClient&)> Raise;  // what the engine sees; must be false after a failure
    std::string Said;
  };
  const auto fail = [](auto&&...) { throw std::runtime_error("out of frames"); };
  const TCase cases[] = {
      {"paint", [&](TChromium& c) { c.OnPaint = fail; },
       [](IEngineClient& e) {
         e.EnginePaint(PET_VIEW, {}, nullptr, 0, 0);
         return false;
       },
       "lanternview: the OnPaint handler failed: out of frames\n"},
      {"screen info", [&](TChromium& c) {
         c.OnGetScreenInfo = [](TCefScreenInfo&, bool& result) {
           result = true;  // said yes, then failed: the answer does not count
           throw 42;
         };
       },
       [](IEngineClient& e) {
         TCefScreenInfo info;
         return e.EngineGetScreenInfo(info);
       },
       "lanternview: the OnGetScreenInfo handler failed\n"},
      {"console", [&](TChromium& c) { c.OnConsoleMessage = fail; },
       [](IEngineClient& e) { return e.EngineConsoleMessage(1, "m", "s", 1); },
       "lanternview: the OnConsoleMessage handler failed: out of frames\n"},
  };
  TFakeEngine engine;
  for (const TCase& c : cases) {
    TChromium chromium(engine);
    c.Arm(chromium);
    ::testing::internal::CaptureStderr();
    bool answered = true;
    EXPECT_NO_THROW(answered = c.Raise(chromium)) << c.Name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.Said) << c.Name;
    EXPECT_FALSE(answered) << c.Name;
  }
}

}  // namespace
}  // namespace lv
