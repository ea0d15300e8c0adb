/*
 * Runs a real engine for one test and turns its asynchronous events into calls that wait and
 * return a result. StartBrowser must succeed before a page is loaded, asked or clicked, since
 * those calls use FEngine unchecked. Answers from the page come back as tagged console lines that
 * FClient records. The process lookups read the process table instead, and do not involve the
 * engine.
 */
#include "e2e/engine_harness.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace lv::e2e {

bool Alive(pid_t pid) {
  const auto table = ProcessTable();
  // A process that has ended stays in the table as a zombie until its parent reaps it, so finding
  // the pid is not enough.
  return std::any_of(table.begin(), table.end(), [&](const TProcStat& p) { return p.Pid == pid && p.State != 'Z'; });
}

void TEngineHarness::SetUp() {
  FSettings.Cache = FFolder + "/profile";
  // A framework folder with neither binary: the Debian ones must be found.
  FSettings.FrameworkDirPath = FFolder;
  FSettings.LogFile = FFolder + "/engine.log";
  FSettings.LogSeverity = LOGSEVERITY_DEFAULT;
}

void TEngineHarness::TearDown() {
  // A test that never called StartBrowser has no engine. Resetting it here matters because FClient
  // is destroyed before FEngine.
  if (FEngine) FEngine->Shutdown();
  FEngine.reset();
}

::testing::AssertionResult TEngineHarness::StartBrowser(const std::function<void()>& beforeBrowser) {
  FEngine = CreateRealEngine();
  // Set before Start, which is handed these settings. The reasons have a mutex of their own, apart
  // from the client's records.
  FSettings.OnEngineLost = [this](const std::string& why) {
    std::lock_guard lock(FLostMutex);
    FLostReasons.push_back(why);
  };
  if (const auto started = FEngine->Start(FSettings); !started)
    return ::testing::AssertionFailure() << "Start: " << started.Error();
  if (beforeBrowser) beforeBrowser();
  // CreateBrowser answers false until the engine is ready; each look is cheap.
  if (!WaitUntil([&] { return FEngine->CreateBrowser(&FClient, {}); }, kStartTimeout))
    return ::testing::AssertionFailure() << "the engine never got ready";
  if (!FEngine->BrowserExists()) return ::testing::AssertionFailure() << "no browser after CreateBrowser";
  if (!FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_VIEW; }, 0, kStartTimeout))
    return ::testing::AssertionFailure() << "no first paint";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TEngineHarness::LoadPage(const std::string& body) {
  const std::string tag = "loaded" + std::to_string(++FPages);
  FEngine->LoadURL(DataUrl("<!DOCTYPE html><html><body style='margin:0'>" + body + "<script>console.log('" + tag +
                           "')</script></body></html>"));
  if (!FClient.WaitForConsole(tag)) return ::testing::AssertionFailure() << "the page did not load";
  return ::testing::AssertionSuccess();
}

std::optional<std::string> TEngineHarness::Ask(const std::string& expression) {
  // The number and colon keep an older answer in FConsole from being taken for this one.
  const std::string tag = "answer" + std::to_string(++FQuestions) + ":";
  FEngine->ExecuteJavaScript("console.log('" + tag + "' + (" + expression + "))", "", 1);
  std::optional<std::string> answer;
  FClient.WaitFor([&] {
    for (const auto& line : FClient.FConsole) {
      if (line.Text.starts_with(tag)) {
        answer = line.Text.substr(tag.size());
        return true;
      }
    }
    return false;
  });
  return answer;
}

bool TEngineHarness::PageShows(const std::string& expression, const std::string& expected) {
  return WaitUntil([&] { return Ask(expression) == expected; }, kEventTimeout);
}

void TEngineHarness::Click(int x, int y, TCefMouseButtonType button, uint32_t modifiers) {
  TCefMouseEvent event{x, y, modifiers};
  // Press, then release, both with a click count of 1: two calls in a row make two single clicks,
  // not a double click.
  FEngine->SendMouseClickEvent(event, button, false, 1);
  FEngine->SendMouseClickEvent(event, button, true, 1);
}

std::optional<TProcStat> TEngineHarness::ChildWhoseCommandHas(const std::string& text) const {
  for (const TProcStat& p : ProcessTable()) {
    // Restricting the search to direct children leaves out the browser's own subprocesses and
    // those of other test runs.
    if (p.Parent == ::getpid() && p.State != 'Z' && CommandOf(p.Pid).find(text) != std::string::npos) return p;
  }
  return std::nullopt;
}

std::optional<TProcStat> TEngineHarness::BrowserProcess() const {
  return ChildWhoseCommandHas("--user-data-dir=" + FSettings.Cache);
}

std::optional<TProcStat> TEngineHarness::XvfbProcess() const { return ChildWhoseCommandHas("Xvfb"); }

std::vector<std::string> TEngineHarness::LostReasons() {
  std::lock_guard lock(FLostMutex);
  // The copy is made while the lock is still held.
  return FLostReasons;
}

}  // namespace lv::e2e
