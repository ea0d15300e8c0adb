#include <gtest/gtest.h>

#include "unit/fake_engine_fixture.h"

#include <QCoreApplication>
#include <chrono>

#include "app/main_form.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"
#include "app/sentinel.h"

namespace lv {
namespace {

int Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

class ShutdownTest : public TFakeEngineTest {
 protected:

  std::unique_ptr<TfmMain> MakeForm() {
    auto form = std::make_unique<TfmMain>(FCommandLine, *FApp);
    form->CEFSentinel.MinInitDelayMs = 20;
    form->CEFSentinel.DelayPerProcessMs = 1;
    form->CEFSentinel.FinalDelayMs = 5;
    return form;
  }

  const TCommandLine FCommandLine{{"lanternview"}};
};

TEST_F(ShutdownTest, CloseHandshakeStateTable) {
  auto form = MakeForm();
  form->show();
  FEngine->ClearCalls();

  // Running: refused, the window hides, the engine hears hidden + unfocused, the browser closes.
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->Closing());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(FEngine->Calls(), (std::vector<std::string>{"Focus off", "WasHidden true", "CloseBrowser force"}));

  // Closing: refused, nothing else.
  EXPECT_FALSE(form->close());
  EXPECT_EQ(Count(FEngine->Calls(), "CloseBrowser force"), 1);

  // The browser has closed: the sentinel reports, the window closes by itself.
  FEngine->Client()->EngineBeforeClose();
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->CanClose(); }));
  EXPECT_TRUE(form->close());  // Can-close: granted
}

TEST_F(ShutdownTest, CloseBeforeTheBrowserExistsNeverCompletes) {
  FEngine->Ready = false;
  auto form = MakeForm();
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->Closing());
  // Never shown: no hide notification; no browser: nothing to close.
  EXPECT_EQ(FEngine->Calls(), std::vector<std::string>{});
  EXPECT_FALSE(form->close());
  EXPECT_FALSE(form->CanClose());
}

TEST(Sentinel, WaitsForTheEngineProcesses) {
  const struct {
    std::vector<int> counts;  // what each look finds
    int looks;                // looks until the report
  } cases[] = {
      {{0}, 1},
      {{5, 5, 2}, 3},
      {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 12},  // gives up after the first wait + 11 more
  };
  for (const auto& c : cases) {
    int looks = -1;  // the first call sizes the first wait
    TCEFSentinel sentinel([&] {
      const int at = std::max(looks, 0);
      ++looks;
      return c.counts[std::min<size_t>(static_cast<size_t>(at), c.counts.size() - 1)];
    });
    sentinel.MinInitDelayMs = 5;
    sentinel.DelayPerProcessMs = 0;
    sentinel.FinalDelayMs = 1;
    int reports = 0;
    sentinel.OnClose = [&] { ++reports; };
    sentinel.Start();
    sentinel.Start();  // only the first counts
    ASSERT_TRUE(ProcessEventsUntil([&] { return reports > 0; }));
    EXPECT_EQ(looks, c.looks);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(reports, 1);
  }
}

}  // namespace
}  // namespace lv
