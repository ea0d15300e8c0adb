#pragma once
// The real engine against the installed Chromium and Xvfb, through a client that records what the
// engine raises. Each test starts its own engine with a fresh profile folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/data_url.h"
#include "e2e/proc_info.h"
#include "platform/cef/real/real_engine.h"
#include "support/recording_engine_client.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace lv::e2e {

using namespace std::chrono_literals;

// Chromium's first start on a cold two-core machine is slow; these bound waits, not pace them.
inline constexpr auto kStartTimeout = 60s;
inline constexpr auto kEventTimeout = 30s;

using test::TConsoleLine;
using test::TImeReport;
using test::TLoadError;
using test::TPaint;
using test::TPopup;
using test::TRecordingClient;
using test::WaitUntil;

class TEngineHarness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the engine and retries CreateBrowser until the engine is ready; `beforeBrowser` runs
  // between the engine's start and the browser's creation. Ends with the first paint of the view.
  ::testing::AssertionResult StartBrowser(const std::function<void()>& beforeBrowser = {});
  // Loads a page whose body is `body` and waits until it has run its last script.
  ::testing::AssertionResult LoadPage(const std::string& body);
  // What `expression` gives in the page, through its console.
  std::optional<std::string> Ask(const std::string& expression);
  // Waits until `expression` gives `expected`: input reaches the page by another way than scripts.
  bool PageShows(const std::string& expression, const std::string& expected);
  void Click(int x, int y, TCefMouseButtonType button = MBT_LEFT, uint32_t modifiers = 0);

  // The browser's own process (its group leader) and our Xvfb, found through /proc.
  std::optional<TProcStat> BrowserProcess() const;
  std::optional<TProcStat> XvfbProcess() const;
  std::vector<std::string> LostReasons();

  test::TTempFolder FTemp{"lv-engine-test"};
  const std::string FFolder = FTemp.String();
  TEngineSettings FSettings;
  std::unique_ptr<IEngineBackend> FEngine;
  TRecordingClient FClient;

 private:
  std::optional<TProcStat> ChildWhoseCommandHas(const std::string& text) const;

  std::mutex FLostMutex;
  std::vector<std::string> FLostReasons;
  int FPages = 0;
  int FQuestions = 0;
};

// Whether a process runs (a zombie does not).
bool Alive(pid_t pid);

}  // namespace lv::e2e
