#pragma once
// What unit tests of the application share: a started engine application object on the fake
// engine, and a way to let the Qt event loop run until something has happened. The object exists
// from construction on, so a fixture's members can take its backend; SetUp starts it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>

#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {

class TFakeEngineTest : public ::testing::Test {
 protected:
  TFakeEngineTest() {
    auto engine = std::make_unique<TFakeEngine>();
    FEngine = engine.get();
    FApp = std::make_unique<TCefApplication>(std::move(engine));
  }

  void SetUp() override { ASSERT_TRUE(FApp->StartMainProcess({"lanternview"})); }

  TFakeEngine* FEngine = nullptr;
  std::unique_ptr<TCefApplication> FApp;
};

// Runs the event loop until `done` holds or the deadline passes.
template <typename TPredicate>
bool ProcessEventsUntil(TPredicate done, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace lv
