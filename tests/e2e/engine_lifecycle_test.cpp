// The real engine's start, loss and end: the processes it leaves, a browser killed under it, a
// profile in use, missing binaries, dialogs that would stop a page, and cookies across a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/engine_harness.h"
#include "e2e/http_test_server.h"
#include "support/result.h"

namespace lv {
namespace {

using namespace e2e;
using EngineBackend = TEngineHarness;

// Shutdown's own waits add up to about 3.5 s (docs/engine-backend.md); the rest is margin for a
// sanitizer build on a loaded machine. A shutdown that hangs on a child still takes far longer.
constexpr auto kShutdownBound = 3500ms + 6s;

TEST_F(EngineBackend, ShutdownLeavesNoEngineProcessBehind) {
  ASSERT_TRUE(StartBrowser());
  const auto browser = BrowserProcess();
  const auto xvfb = XvfbProcess();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(xvfb);
  EXPECT_EQ(browser->Group, browser->Pid);

  const auto started = std::chrono::steady_clock::now();
  FEngine->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kShutdownBound);
  // Zombies are left out: the browser's own children are reparented to init, which reaps them.
  // The group is killed at the end of Shutdown; a loaded machine may take a moment to end it.
  auto leftInGroup = [&] {
    std::vector<TProcStat> left;
    for (const TProcStat& p : ProcessTable())
      if (p.State != 'Z' && p.Group == browser->Pid) left.push_back(p);
    return left;
  };
  WaitUntil([&] { return leftInGroup().empty(); }, 5s);
  for (const TProcStat& p : leftInGroup())
    ADD_FAILURE() << "left in the browser's group: " << p.Pid << " (" << p.State << ", parent " << p.Parent << ") "
                  << CommandOf(p.Pid);
  EXPECT_FALSE(Alive(xvfb->Pid));
  EXPECT_FALSE(FEngine->BrowserExists());
  FEngine->Shutdown();  // twice is harmless
}

TEST_F(EngineBackend, ABrowserKilledUnderUsIsReportedOnceAndTakesXvfbWithIt) {
  ASSERT_TRUE(StartBrowser());
  const auto browser = BrowserProcess();
  const auto xvfb = XvfbProcess();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(xvfb);
  ASSERT_EQ(::kill(browser->Pid, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return !LostReasons().empty(); }, kEventTimeout));
  EXPECT_TRUE(WaitUntil([&] { return !Alive(xvfb->Pid); }, kProcessEndTimeout));
  FEngine->Shutdown();
  const std::vector<std::string> reasons = LostReasons();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("signal 9"), std::string::npos) << reasons[0];
}

TEST_F(EngineBackend, AWaitThatFailsIsReportedAsTheEngineLost) {
  ASSERT_TRUE(StartBrowser());
  const auto xvfb = XvfbProcess();
  ASSERT_TRUE(xvfb);
  // poll refuses more descriptors than the process may open: the engine's next wait fails.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  FEngine->WasResized();  // a turn of the engine's loop
  const bool lost = WaitUntil([&] { return !LostReasons().empty(); }, kEventTimeout);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(lost) << "the engine's loop ended without a word";
  EXPECT_NE(LostReasons()[0].find("poll"), std::string::npos) << LostReasons()[0];
  EXPECT_TRUE(WaitUntil([&] { return !Alive(xvfb->Pid); }, kProcessEndTimeout));
}

TEST_F(EngineBackend, ASecondEngineOnAProfileInUseSaysSoAndTheFirstGoesOn) {
  // Two lanternviews run from one folder share its profile; the browser allows one per profile.
  ASSERT_TRUE(StartBrowser());
  const auto first = BrowserProcess();
  ASSERT_TRUE(first);
  auto second = CreateRealEngine();
  std::mutex mutex;
  std::string why;
  TEngineSettings settings = FSettings;
  settings.OnEngineLost = [&](const std::string& reason) {
    std::lock_guard lock(mutex);
    why = reason;
  };
  ASSERT_TRUE(test::Ok(second->Start(settings)));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !why.empty();
  }, kStartTimeout));
  second->Shutdown();
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(why.find("profile folder " + FSettings.Cache + " is in use by another browser (process " +
                       std::to_string(first->Pid) + ")"),
              std::string::npos)
        << why;
  }
  EXPECT_TRUE(LoadPage("<p>still here</p>"));
}

TEST_F(EngineBackend, ADialogNeverStopsThePage) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage("<script>alert('a'); console.log('after alert');"
                       "console.log('confirm ' + confirm('c')); console.log('prompt ' + prompt('p', 'x'));"
                       "</script><iframe srcdoc=\"<script>alert('in a frame'); console.log('after the alert in a frame')"
                       "</script>\"></iframe>"));
  EXPECT_TRUE(FClient.WaitForConsole("after alert"));
  EXPECT_TRUE(FClient.WaitForConsole("confirm false"));
  EXPECT_TRUE(FClient.WaitForConsole("prompt null"));
  EXPECT_TRUE(FClient.WaitForConsole("after the alert in a frame"));
  // A page that asks before it is left is left all the same.
  ASSERT_TRUE(LoadPage("<script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                       "</script><input id=i>"));
  Click(10, 10);  // the question is asked only of a page the user has touched
  EXPECT_TRUE(LoadPage("<p>left</p>"));
}

TEST_F(EngineBackend, StartNamesThePathsItLookedAtWhenABinaryIsMissing) {
  auto engine = CreateRealEngine(TEngineSearchPaths{FFolder + "/no-such-chromium", "/usr/bin/Xvfb"});
  auto started = engine->Start(FSettings);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.Error().Code, TErrorCode::NotFound);
  EXPECT_NE(started.Error().Message.find("no Chromium at " + FFolder + "/chromium or " + FFolder + "/no-such-chromium"),
            std::string::npos)
      << started.Error();

  engine = CreateRealEngine(TEngineSearchPaths{"/usr/lib/chromium/chromium", FFolder + "/no-such-xvfb"});
  started = engine->Start(FSettings);
  ASSERT_FALSE(started);
  EXPECT_NE(started.Error().Message.find("no Xvfb at " + FFolder + "/Xvfb or " + FFolder + "/no-such-xvfb"),
            std::string::npos)
      << started.Error();
  EXPECT_FALSE(engine->CreateBrowser(&FClient, {}));
}

TEST_F(EngineBackend, SessionCookiesAreKeptAcrossARestartWhenAskedTo) {
  // "/set" sets a session cookie; every page logs "ready".
  THttpTestServer server;
  THttpResponse page{200, "text/html", "<script>console.log('ready')</script>", {}};
  server.Serve("/get", page);
  page.Headers.push_back({"Set-Cookie", "kept=yes; Path=/"});
  server.Serve("/set", page);
  FSettings.PersistSessionCookies = true;
  ASSERT_TRUE(StartBrowser());
  FEngine->LoadURL(server.Url("/set"));
  ASSERT_TRUE(FClient.WaitForConsole("ready"));
  ASSERT_EQ(Ask("document.cookie"), "kept=yes");
  FEngine->Shutdown();
  const std::string file = FSettings.Cache + "/session-cookies.json";
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second engine on the same profile: the profile alone would have lost the cookie.
  FEngine.reset();
  TRecordingClient secondClient;
  FEngine = CreateRealEngine();
  ASSERT_TRUE(test::Ok(FEngine->Start(FSettings)));
  ASSERT_TRUE(WaitUntil([&] { return FEngine->CreateBrowser(&secondClient, {}); }, kStartTimeout));
  FEngine->LoadURL(server.Url("/get"));
  ASSERT_TRUE(secondClient.WaitForConsole("ready"));
  FEngine->ExecuteJavaScript("console.log('cookie:' + document.cookie)", "", 1);
  EXPECT_TRUE(secondClient.WaitForConsole("cookie:kept=yes"));
  FEngine->Shutdown();
}

}  // namespace
}  // namespace lv
