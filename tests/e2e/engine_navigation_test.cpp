// The real engine's navigation policies: new windows asked about and never opened, load errors
// with their frames, aborted navigations, and headers set before the first request.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/engine_harness.h"
#include "e2e/http_test_server.h"

namespace lv {
namespace {

using namespace e2e;
using EngineBackend = TEngineHarness;

THttpResponse Html(std::string body) { return {200, "text/html; charset=utf-8", std::move(body), {}}; }

// Fits as the predicate of the server's WaitFor, which hands it the requests received so far.
bool HasRoute(const std::vector<THttpRequest>& requests, const std::string& route) {
  return std::any_of(requests.begin(), requests.end(), [&](const THttpRequest& r) { return r.Route() == route; });
}

TEST_F(EngineBackend, EveryWayOfOpeningAWindowIsAskedAboutWithItsDispositionAndRequestsNothing) {
  THttpTestServer site("127.0.0.1"), target("127.0.0.2");
  // Green strips 30px high, placed 40px apart, so a click at top + 15 hits the middle of one: the
  // box at 80 is clicked at y = 95. Borders and padding are zeroed because the pixel check at the
  // end accepts only pure green and white.
  const auto box = [](int top) {
    return "position:absolute;left:0;top:" + std::to_string(top) +
           "px;width:200px;height:30px;margin:0;padding:0;border:0;display:block;background:rgb(0,255,0)";
  };
  const std::string to = target.Origin();
  site.Serve("/", Html("<body style='margin:0'>"
                       "<a href='" + to + "/link' target='_blank' style='" + box(0) + "'></a>"
                       "<form action='" + to + "/form' target='_blank'><button style='" + box(40) + "'></button></form>"
                       "<button onclick=\"window.open('" + to + "/open')\" style='" + box(80) + "'></button>"
                       "<button onclick=\"window.open('" + to + "/popup', '', 'width=300,height=200')\" style='" +
                       box(120) + "'></button>"
                       "<a href='" + to + "/plain' style='" + box(160) + "'></a>"
                       "<script>addEventListener('click', e => console.log('click ' + e.clientY));"
                       "addEventListener('auxclick', e => console.log('click ' + e.clientY));"
                       "console.log('ready')</script></body>"));
  target.Serve("/after", THttpResponse{200, "text/plain", "after", {}});
  ASSERT_TRUE(StartBrowser());
  FEngine->LoadURL(site.Url("/"));
  // Logged after both listeners are added, so no click can come before the page is able to report
  // it.
  ASSERT_TRUE(FClient.WaitForConsole("ready"));
  // Input reaches a page only once it has been painted.
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Rgb(100, 175) == std::tuple(0, 255, 0); }));
  // Frames before this index are left out of the pixel check at the end.
  const size_t firstPaint = FClient.PaintCount();

  struct TCase {
    const char* Name;
    int Y;
    TCefMouseButtonType Button;
    uint32_t Flags;
    const char* Path;
    TCefWindowOpenDisposition Disposition;
    // A window.open without a user gesture just before: the browser's blocker stops it, and it
    // must not be taken for the window the click opens.
    bool BlockedOpenBefore = false;
  };
  // Paths are compared as whole URLs. "/form?" ends in a question mark because a GET form with no
  // named fields submits an empty query.
  const TCase cases[] = {
      {"a link with target _blank", 15, MBT_LEFT, 0, "/link", WOD_NEW_FOREGROUND_TAB, true},
      {"a form with target _blank", 55, MBT_LEFT, 0, "/form?", WOD_NEW_FOREGROUND_TAB},
      {"window.open in a click", 95, MBT_LEFT, 0, "/open", WOD_NEW_FOREGROUND_TAB},
      {"window.open of a popup in a click", 135, MBT_LEFT, 0, "/popup", WOD_NEW_POPUP},
      {"a middle-click on a link", 175, MBT_MIDDLE, 0, "/plain", WOD_NEW_BACKGROUND_TAB, true},
      {"a control-click on a link", 175, MBT_LEFT, EVENTFLAG_CONTROL_DOWN, "/plain", WOD_NEW_BACKGROUND_TAB},
      {"a shift-click on a link", 175, MBT_LEFT, EVENTFLAG_SHIFT_DOWN, "/plain", WOD_NEW_WINDOW},
      {"a control-shift-click on a link", 175, MBT_LEFT, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN, "/plain",
       WOD_NEW_FOREGROUND_TAB},
      {"a shift-click on a link with target _blank", 15, MBT_LEFT, EVENTFLAG_SHIFT_DOWN, "/link", WOD_NEW_WINDOW},
  };
  // Number of popups already accounted for, and so the index in FPopups of the one the next click
  // brings.
  size_t asked = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string clickLine = "click " + std::to_string(c.Y);
    // Several cases click the same spot (175 is used four times), so the line may already be in
    // the log. Only a count above this one proves that the page saw this click.
    const size_t clicks = FClient.ConsoleCount(clickLine);
    if (c.BlockedOpenBefore) {
      // window.open returns null when the blocker stops it. If this attempt were reported all the
      // same, the popup found at index asked would carry /script instead of the case's path.
      ASSERT_EQ(Ask("window.open('" + to + "/script') === null"), "true");
    }
    Click(100, c.Y, c.Button, c.Flags);
    ASSERT_TRUE(FClient.WaitFor([&] { return FClient.FPopups.size() > asked; })) << "not asked about";
    // The predicate returns true on its first run, so this waits for nothing: it is a way to read
    // the client's lists from inside WaitFor. The same form is used below.
    FClient.WaitFor([&] {
      EXPECT_EQ(FClient.FPopups.size(), asked + 1);
      const TPopup& popup = FClient.FPopups[asked];
      EXPECT_EQ(popup.Url, to + c.Path);
      EXPECT_EQ(popup.Disposition, c.Disposition);
      EXPECT_TRUE(popup.UserGesture);
      return true;
    });
    // Takes the real size, not asked + 1, so a surplus popup fails its own case without shifting
    // the index for the later ones.
    asked = FClient.FPopups.size();
    // The page still sees its own click.
    EXPECT_TRUE(FClient.WaitFor([&] {
      return std::count_if(FClient.FConsole.begin(), FClient.FConsole.end(),
                           [&](const TConsoleLine& l) { return l.Text == clickLine; }) > static_cast<long>(clicks);
    }));
  }
  // A request the page makes afterwards shows that whatever was asked for before it has come.
  FEngine->ExecuteJavaScript("fetch('" + to + "/after', {mode: 'no-cors'})", "", 1);
  ASSERT_TRUE(target.WaitFor([](const auto& r) { return HasRoute(r, "/after"); }, kEventTimeout));
  std::vector<std::string> paths;
  for (const auto& request : target.Requests()) paths.push_back(request.Path);
  // Exact equality: a request for any of the links, forms or scripts would stand beside /after.
  // The connection count also catches a connection opened without a request.
  EXPECT_EQ(paths, std::vector<std::string>{"/after"});
  EXPECT_EQ(target.Connections(), 1u) << "a connection was opened for a target";
  EXPECT_EQ(Ask("location.href"), site.Url("/"));
  FClient.WaitFor([&] {
    // Nine cases, nine popups: the blocked opens of /script add none, not even late.
    EXPECT_EQ(FClient.FPopups.size(), std::size(cases));
    // The new windows lived on the engine's screen for a moment; none of them in a frame.
    for (size_t i = firstPaint; i < FClient.FPaints.size(); ++i) {
      const TPaint& paint = FClient.FPaints[i];
      size_t foreign = 0;
      for (int y = 0; y < paint.Height; ++y)
        for (int x = 0; x < paint.Width; ++x) {
          const auto rgb = paint.Rgb(x, y);
          foreign += rgb != std::tuple(255, 255, 255) && rgb != std::tuple(0, 255, 0);
        }
      EXPECT_EQ(foreign, 0u) << "paint " << i << " holds pixels that are not the page's";
    }
    return true;
  });
}

// First the main frame fails, twice, then two sub-frames of a page that itself loads. The
// identifier learned in the first part shows in the second that the errors belong to other frames.
TEST_F(EngineBackend, ALoadErrorNamesItsFrameAndCodeAndAPageLoadedIntoThatFrameReplacesOnlyIt) {
  THttpTestServer site("127.0.0.1");
  // The client answers every error as the window does: a page of its own in the failing frame,
  // here one that says where it landed.
  FClient.OnLoadError = [this](const TLoadError& error) {
    // -3 is an aborted navigation, one that a newer load replaced; an error page here would push
    // out that newer load.
    if (error.Code == -3) return;
    FEngine->LoadString("<script>console.log('error page in ' + (top === self ? 'main' : 'sub') + ' frame: " +
                            error.Text + " " + std::to_string(error.Code) + "')</script>",
                        error.Frame);
  };
  ASSERT_TRUE(StartBrowser());

  struct TCase {
    std::string Url;
    int Code;
    std::string Text;
  };
  const TCase cases[] = {
      {"http://127.0.0.1:" + std::to_string(RefusedPort("127.0.0.1")) + "/refused", -102, "ERR_CONNECTION_REFUSED"},
      {"http://127.0.0.1:1/unsafe", -312, "ERR_UNSAFE_PORT"},
  };
  // Empty until the first case fills it; the second case must then report the same frame, although
  // an error page was loaded into it in between.
  TCefFrameId mainFrame;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    const size_t errors = FClient.FLoadErrors.size();
    FEngine->LoadURL(c.Url);
    ASSERT_TRUE(FClient.WaitForConsole("error page in main frame: " + c.Text + " " + std::to_string(c.Code)));
    FClient.WaitFor([&] {
      EXPECT_EQ(FClient.FLoadErrors.size(), errors + 1);
      const TLoadError& error = FClient.FLoadErrors.back();
      EXPECT_EQ(error.Url, c.Url);
      EXPECT_EQ(error.Code, c.Code);
      EXPECT_FALSE(error.Frame.empty());
      if (!mainFrame.empty()) {
        EXPECT_EQ(error.Frame, mainFrame);
      }
      mainFrame = error.Frame;
      return true;
    });
  }

  // Frames that fail on the page's own site and, out of process, on another.
  const std::string sameSite = "http://127.0.0.1:" + std::to_string(RefusedPort("127.0.0.1")) + "/gone";
  const std::string otherSite = "http://127.0.0.2:" + std::to_string(RefusedPort("127.0.0.2")) + "/gone";
  // The marker sits on the outer document's body, so it is lost if an error page replaces the
  // whole page instead of one frame.
  site.Serve("/frames", Html("<body data-marker='still here'><iframe src='" + sameSite + "'></iframe><iframe src='" +
                             otherSite + "'></iframe></body>"));
  const size_t errors = FClient.FLoadErrors.size();
  FEngine->LoadURL(site.Url("/frames"));
  ASSERT_TRUE(FClient.WaitFor([&] {
    // Both frames log the same text, so waiting for the line alone would end with the first of
    // them.
    return std::count_if(FClient.FConsole.begin(), FClient.FConsole.end(), [](const TConsoleLine& l) {
             return l.Text == "error page in sub frame: ERR_CONNECTION_REFUSED -102";
           }) == 2;
  }));
  FClient.WaitFor([&] {
    EXPECT_EQ(FClient.FLoadErrors.size(), errors + 2);
    // The two frames may fail in either order, so sets are compared; two distinct identifiers show
    // that each error names its own frame.
    std::set<std::string> urls, frames;
    for (size_t i = errors; i < FClient.FLoadErrors.size(); ++i) {
      urls.insert(FClient.FLoadErrors[i].Url);
      frames.insert(FClient.FLoadErrors[i].Frame);
    }
    EXPECT_EQ(urls, (std::set<std::string>{sameSite, otherSite}));
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames.count(mainFrame));
    return true;
  });
  EXPECT_EQ(Ask("document.body.dataset.marker + ' ' + location.href"), "still here " + site.Url("/frames"));

  // A frame that is gone: nothing happens.
  FEngine->LoadString("<script>console.log('loaded into nothing')</script>", "no-such-frame");
  EXPECT_EQ(Ask("document.body.dataset.marker"), "still here");
  EXPECT_EQ(FClient.ConsoleCount("loaded into nothing"), 0u);
}

TEST_F(EngineBackend, ANavigationReplacedByANewerOneIsReportedAsAborted) {
  THttpTestServer site("127.0.0.1");
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // Holds back the answer so that the navigation is still pending when the newer one starts. The
  // wait has a time limit, so a test that fails early does not leave the handler blocked for good.
  site.Serve("/slow", [&](const THttpRequest&) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, kEventTimeout, [&] { return release; });
    return Html("slow");
  });
  ASSERT_TRUE(StartBrowser());
  FEngine->LoadURL(site.Url("/slow"));
  // The request must have reached the server first, or the newer load might replace a navigation
  // that had not yet begun.
  ASSERT_TRUE(site.WaitFor([](const auto& r) { return HasRoute(r, "/slow"); }, kEventTimeout));
  ASSERT_TRUE(LoadPage("newer"));
  EXPECT_TRUE(FClient.WaitFor([&] { return !FClient.FLoadErrors.empty(); }));
  {
    // Set under the mutex the handler waits with; otherwise the change could fall between its
    // check and its sleep, and the notification would be missed.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  FClient.WaitFor([&] {
    EXPECT_EQ(FClient.FLoadErrors.size(), 1u);
    if (!FClient.FLoadErrors.empty()) {
      EXPECT_EQ(FClient.FLoadErrors[0].Code, -3);
      EXPECT_EQ(FClient.FLoadErrors[0].Url, site.Url("/slow"));
    }
    return true;
  });
}

TEST_F(EngineBackend, HeadersSetBeforeTheBrowserExistsReachItsFirstRequest) {
  THttpTestServer site("127.0.0.1");
  site.Serve("/", Html("<script>console.log('ready')</script>"));
  // "bad name" holds a space, which no header name may; the valid header beside it must still be
  // sent.
  ASSERT_TRUE(StartBrowser([this] { FEngine->SetExtraHeaders({{"X-Early", "1"}, {"bad name", "x"}}); }));
  FEngine->LoadURL(site.Url("/"));
  ASSERT_TRUE(FClient.WaitForConsole("ready"));
  const auto requests = site.Requests();
  ASSERT_FALSE(requests.empty());
  // The first request is the one that counts: headers applied too late would show up only on later
  // ones.
  EXPECT_EQ(requests.front().Route(), "/");
  EXPECT_EQ(requests.front().Header("X-Early"), "1");
}

}  // namespace
}  // namespace lv
