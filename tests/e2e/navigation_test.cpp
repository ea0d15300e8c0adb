// The navigation policies end to end: the real lanternview steered by the reference host, pages
// served by two loopback servers on different sites (127.0.0.1 and 127.0.0.2, so the second's
// frames run out of process), every request they get logged with its headers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "e2e/host_harness.h"
#include "e2e/http_test_server.h"
#include "commands/navigation_policy.h"
#include "platform/text/text_cut.h"

namespace lv::e2e {
namespace {

using host::TFrame;
using host::THostStats;
using host::TRgb;

constexpr TRgb kBlack{0, 0, 0};
constexpr TRgb kBlue{0, 0, 255};
constexpr TRgb kGreen{0, 128, 0};

THttpResponse Html(std::string ABody) { return THttpResponse{200, "text/html; charset=utf-8", std::move(ABody), {}}; }
THttpResponse Typed(std::string AType, std::string ABody) { return THttpResponse{200, std::move(AType), std::move(ABody), {}}; }

// Pixels of AColour inside the rectangle.
size_t CountIn(const TFrame& AFrame, const TRgb& AColour, int AX, int AY, int AWidth, int AHeight) {
  size_t count = 0;
  for (int y = AY; y < AY + AHeight; ++y)
    for (int x = AX; x < AX + AWidth; ++x) count += AFrame.Pixel(x, y) == AColour;
  return count;
}

class Navigation : public THostHarness {
 protected:
  void SetUp() override {
    THostHarness::SetUp();
    ASSERT_TRUE(FSite.Ok() && FOtherSite.Ok());
  }

  // Starts lanternview and waits for its links and its first picture: commands reach the engine
  // only once the browser exists.
  void StartReady() {
    StartLanternview();
    ASSERT_TRUE(WaitFor([](const THostStats& s) { return s.CommandLinkOpen && s.Frames > s.EmptyFrames; },
                        kFrameTimeout))
        << "no links or no picture from lanternview";
  }

  // Runs AExpression in the main frame and returns what it evaluates to, as text.
  std::optional<std::string> Evaluate(const std::string& AExpression) {
    const std::string tag = "answer" + std::to_string(++FQuestions) + ":";
    const uint64_t after = LastConsoleId();
    SendCommand(host::JavaScriptCommand("console.log('" + tag + "' + (" + AExpression + "))"));
    return WaitForConsoleStarting(tag, after, kReactionTimeout);
  }

  // Loads AUrl and waits for the page's console line AReady.
  ::testing::AssertionResult Load(const std::string& AUrl, const std::string& AHeaders, const std::string& AReady) {
    const uint64_t after = LastConsoleId();
    SendCommand(host::LoadWebUrlCommand(AUrl, AHeaders));
    if (!WaitForConsoleStarting(AReady, after, kReactionTimeout))
      return ::testing::AssertionFailure() << AUrl << " never logged " << AReady;
    return ::testing::AssertionSuccess();
  }

  THttpTestServer FSite{"127.0.0.1"};
  THttpTestServer FOtherSite{"127.0.0.2"};
  int FQuestions = 0;
};

// --- headers ---

// Every kind of request a page makes, each URL tagged with the load it belongs to (?n=...): the
// document, a stylesheet, a script, an image, fetch, XMLHttpRequest, a worker's script and its
// fetch, and a cross-site (out-of-process) frame with its own image and fetch.
void ServeRequestKinds(THttpTestServer& ASite, THttpTestServer& AOther) {
  ASite.Serve("/", [&AOther](const THttpRequest& ARequest) {
    const std::string tag = ARequest.Path.substr(ARequest.Path.find('?'));
    return Html("<!DOCTYPE html><html><head><link rel=stylesheet href='/s.css" + tag + "'><script src='/j.js" + tag +
                "'></script></head><body><img src='/i.png" + tag + "'><iframe src='" + AOther.Url("/frame" + tag) +
                "'></iframe><script>"
                "Promise.all([fetch('/fetch" + tag + "'),"
                " new Promise(r => { const x = new XMLHttpRequest(); x.onloadend = r; x.open('GET', '/xhr" + tag +
                "'); x.send(); }),"
                " new Promise(r => { new Worker('/w.js" + tag + "').onmessage = r; }),"
                " new Promise(r => addEventListener('load', r))]).then(() => console.log('loaded " + tag + "'));"
                "</script></body></html>");
  });
  ASite.Serve("/s.css", Typed("text/css", "body { margin: 0 }"));
  ASite.Serve("/j.js", Typed("text/javascript", "var scriptRan = true;"));
  ASite.Serve("/i.png", Typed("image/png", ""));
  ASite.Serve("/fetch", Typed("text/plain", "f"));
  ASite.Serve("/xhr", Typed("text/plain", "x"));
  ASite.Serve("/w.js", [](const THttpRequest& ARequest) {
    const std::string tag = ARequest.Path.substr(ARequest.Path.find('?'));
    return Typed("text/javascript", "fetch('/from-worker" + tag + "').then(() => postMessage('done'));");
  });
  ASite.Serve("/from-worker", Typed("text/plain", "w"));
  AOther.Serve("/frame", [](const THttpRequest& ARequest) {
    const std::string tag = ARequest.Path.substr(ARequest.Path.find('?'));
    return Html("<img src='/frame-img.png" + tag + "'><script>fetch('/frame-fetch" + tag + "')</script>");
  });
  AOther.Serve("/frame-img.png", Typed("image/png", ""));
  AOther.Serve("/frame-fetch", Typed("text/plain", "ff"));
}

const std::set<std::string> kSiteRoutes = {"/", "/s.css", "/j.js", "/i.png", "/fetch", "/xhr", "/w.js", "/from-worker"};
const std::set<std::string> kOtherSiteRoutes = {"/frame", "/frame-img.png", "/frame-fetch"};

// The requests of one load, by route; waits until every expected route has come.
std::map<std::string, THttpRequest> RequestsTagged(const THttpTestServer& AServer, const std::string& ATag,
                                                   const std::set<std::string>& ARoutes) {
  std::map<std::string, THttpRequest> found;
  AServer.WaitFor(
      [&](const std::vector<THttpRequest>& ARequests) {
        found.clear();
        for (const THttpRequest& request : ARequests)
          if (request.Path.ends_with("?n=" + ATag)) found.emplace(request.Route(), request);
        return std::all_of(ARoutes.begin(), ARoutes.end(), [&](const std::string& r) { return found.count(r); });
      },
      kReactionTimeout);
  return found;
}

TEST_F(Navigation, TheLastLoadsHeadersReachEveryRequestAndALoadWithoutHeadersClearsThem) {
  ServeRequestKinds(FSite, FOtherSite);
  StartReady();

  struct TLoad {
    const char* Tag;
    std::string HeaderText;
    std::map<std::string, std::optional<std::string>> Expected;  // nullopt: the header is absent
  };
  const TLoad loads[] = {
      {"1", "X-Lv=one", {{"X-Lv", "one"}, {"X-Tail", std::nullopt}}},
      // A later entry of a name wins; a quoted entry keeps its blank; a name the browser refuses
      // (invalid, or one that would fail every request) is dropped and the others stay.
      {"2",
       "X-Lv=first;X-Lv=second \"X-Quoted=a b\" X(bad)=1; Host=evil.test;X-Tail=two",
       {{"X-Lv", "second"}, {"X-Quoted", "a b"}, {"X-Tail", "two"}, {"X(bad)", std::nullopt}}},
      {"3", "", {{"X-Lv", std::nullopt}, {"X-Quoted", std::nullopt}, {"X-Tail", std::nullopt}}},
  };
  for (const TLoad& load : loads) {
    SCOPED_TRACE(std::string("load ") + load.Tag + " with headers \"" + load.HeaderText + "\"");
    ASSERT_TRUE(Load(FSite.Url(std::string("/?n=") + load.Tag), load.HeaderText, std::string("loaded ?n=") + load.Tag));
    const auto site = RequestsTagged(FSite, load.Tag, kSiteRoutes);
    const auto other = RequestsTagged(FOtherSite, load.Tag, kOtherSiteRoutes);
    EXPECT_EQ(site.size(), kSiteRoutes.size());
    EXPECT_EQ(other.size(), kOtherSiteRoutes.size());
    for (const auto* requests : {&site, &other}) {
      for (const auto& [route, request] : *requests) {
        for (const auto& [name, value] : load.Expected) EXPECT_EQ(request.Header(name), value) << route << " " << name;
        EXPECT_NE(request.Header("Host"), "evil.test") << route;
      }
    }
  }
}

// --- load errors ---

TEST_F(Navigation, ARefusedConnectionShowsTheErrorPageWithTheUrlTheErrorAndItsCode) {
  StartReady();
  const std::string url = "http://127.0.0.1:" + std::to_string(RefusedPort("127.0.0.1")) + "/missing?a=1&b=2";
  SendCommand(host::LoadWebUrlCommand(url));
  // Black heading text on white: the engine's own error page has no pure black. Questions asked
  // before it is there may go to a page on its way out.
  ASSERT_TRUE(WaitForFrame([](const TFrame& f) { return f.CountPixels(kBlack) > 100; }, kReactionTimeout));
  EXPECT_EQ(Evaluate("location.protocol + ' ' + document.body.innerText"),
            "data: Failed to load URL " + url + " Error: ERR_CONNECTION_REFUSED (-102).");
}

// A text the browser cannot navigate to, not a URL or over its 2 MiB limit, fails as a load does:
// the error page with the browser's code for an invalid URL (a URL too long for the error page's
// own data: URL is shown cut).
TEST_F(Navigation, ATextThatIsNoUrlShowsTheErrorPageWithTheInvalidUrlCode) {
  StartReady();
  const std::string longUrl = "http://127.0.0.1/" + std::string(2 * 1024 * 1024, 'a');
  const struct {
    const char* Name;
    std::string Url, Shown;
  } cases[] = {
      {"not a URL", "ht!tp://::not a url::", "ht!tp://::not a url::"},
      {"over the limit", longUrl, longUrl.substr(0, kMaxErrorPageUrlBytes) + std::string(kCutMark)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // From a page of its own, so that the error page can only be this load's.
    ASSERT_TRUE(Load("data:text/html,<script>console.log('plain page')</script>", "", "plain page"));
    SendCommand(host::LoadWebUrlCommand(c.Url));
    const std::string expected = "data: Failed to load URL " + c.Shown + " Error: ERR_INVALID_URL (-300).";
    const auto deadline = std::chrono::steady_clock::now() + 2 * kReactionTimeout;
    std::optional<std::string> shown;
    // Asked again until the error page answers: a question that reaches the page on its way out
    // gets no answer, so each waits a few seconds only.
    for (int question = 0; shown != expected && std::chrono::steady_clock::now() < deadline; ++question) {
      const std::string tag = "invalid" + std::to_string(question) + ":";
      const uint64_t after = LastConsoleId();
      SendCommand(host::JavaScriptCommand("console.log('" + tag + "' + location.protocol + ' ' + document.body.innerText)"));
      shown = WaitForConsoleStarting(tag, after, std::chrono::seconds(5));
    }
    EXPECT_EQ(shown.value_or("(no answer)").substr(0, 200), expected.substr(0, 200));
    EXPECT_TRUE(shown == expected);
  }
}

TEST_F(Navigation, AFailingSubFrameShowsTheErrorPageInThatFrameOnly) {
  // Two frames that fail, one on the page's own site and one out of process on the other site,
  // and one that loads, on a blue page.
  const std::string sameSite = "http://127.0.0.1:" + std::to_string(RefusedPort("127.0.0.1")) + "/gone";
  const std::string otherSite = "http://127.0.0.2:" + std::to_string(RefusedPort("127.0.0.2")) + "/gone";
  FOtherSite.Serve("/fine", Html("<body style='margin:0;background:rgb(0,128,0)'></body>"));
  const std::string frame = "position:absolute;border:0;width:320px;height:180px;background:white;";
  FSite.Serve("/frames",
              Html("<body style='margin:0;background:rgb(0,0,255)' data-marker='main page'>"
                   "<iframe src='" + sameSite + "' style='" + frame + "left:10px;top:10px'></iframe>"
                   "<iframe src='" + otherSite + "' style='" + frame + "left:360px;top:10px'></iframe>"
                   "<iframe src='" + FOtherSite.Url("/fine") + "' style='" + frame + "left:10px;top:250px'></iframe>"
                   "<script>addEventListener('load', () => console.log('frames loaded'))</script></body>"));
  StartReady();
  ASSERT_TRUE(Load(FSite.Url("/frames"), "", "frames loaded"));

  // Our error page's heading is pure black; the engine's own error page has no pure black.
  const auto frameShown = WaitForFrame(
      [](const TFrame& f) {
        return CountIn(f, kBlack, 10, 10, 320, 180) > 100 && CountIn(f, kBlack, 360, 10, 320, 180) > 100 &&
               CountIn(f, kGreen, 10, 250, 320, 180) == 320u * 180u;
      },
      kReactionTimeout);
  ASSERT_TRUE(frameShown) << "no error page in both failing frames";
  // Around the frames the page is still there.
  EXPECT_EQ(CountIn(*frameShown, kBlue, 0, 440, 700, 40), 700u * 40u);
  EXPECT_EQ(Evaluate("location.href + ' ' + document.body.dataset.marker + ' ' + frames.length"),
            FSite.Url("/frames") + " main page 3");
}

TEST_F(Navigation, ANavigationReplacedByANewerOneShowsNoErrorPage) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  FSite.Serve("/slow", [&](const THttpRequest&) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, kReactionTimeout, [&] { return release; });
    return Html("<script>console.log('slow page')</script>");
  });
  FSite.Serve("/fast", Html("<body>fast</body><script>console.log('fast page')</script>"));
  StartReady();
  SendCommand(host::LoadWebUrlCommand(FSite.Url("/slow")));
  ASSERT_TRUE(FSite.WaitFor(
      [](const std::vector<THttpRequest>& r) {
        return std::any_of(r.begin(), r.end(), [](const THttpRequest& q) { return q.Route() == "/slow"; });
      },
      kReactionTimeout));
  ASSERT_TRUE(Load(FSite.Url("/fast"), "", "fast page"));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // The cancelled load's failure reaches the window well before this question does.
  EXPECT_EQ(Evaluate("location.pathname + ' ' + document.body.innerText"), "/fast fast");
}

// --- new windows ---

TEST_F(Navigation, NothingAPageOpensInANewWindowIsRequestedAndThePageStays) {
  const std::string target = FOtherSite.Origin();
  const auto box = [](int ATop) {
    return "position:absolute;left:0;top:" + std::to_string(ATop) +
           "px;width:200px;height:30px;margin:0;padding:0;border:0;display:block;background:rgb(0,128,0)";
  };
  FSite.Serve("/opener",
              Html("<body style='margin:0'>"
                   "<a href='" + target + "/link' target='_blank' style='" + box(0) + "'></a>"
                   "<form action='" + target + "/form' target='_blank'><button style='" + box(40) + "'></button></form>"
                   "<button onclick=\"window.open('" + target + "/open')\" style='" + box(80) + "'></button>"
                   "<button onclick=\"window.open('" + target + "/popup', '', 'width=300,height=200')\" style='" +
                   box(120) + "'></button>"
                   "<script>let clicks = 0; addEventListener('click', () => console.log('click ' + ++clicks));"
                   "console.log('opener ready')</script></body>"));
  FOtherSite.Serve("/after", Typed("text/plain", "after"));
  StartReady();
  ASSERT_TRUE(Load(FSite.Url("/opener"), "", "opener ready"));
  // Input reaches a page only once it has been painted.
  ASSERT_TRUE(WaitForFrame([](const TFrame& f) { return f.Pixel(100, 135) == kGreen; }, kReactionTimeout));

  struct TCase {
    const char* Name;
    int Y;
  };
  const TCase clicks[] = {{"a link with target _blank", 15},
                          {"a form with target _blank", 55},
                          {"window.open in a click", 95},
                          {"window.open of a popup in a click", 135}};
  int count = 0;
  for (const TCase& c : clicks) {
    const uint64_t after = LastConsoleId();
    SendCommand(host::MouseClickCommand(100, c.Y));
    EXPECT_EQ(WaitForConsoleStarting("click ", after, kReactionTimeout), std::to_string(++count))
        << c.Name << ": the page missed its click";
  }
  // Without a user gesture the browser's own blocker refuses it already.
  SendCommand(host::JavaScriptCommand("window.open('" + target + "/script')"));
  // A request the page makes itself afterwards shows that anything asked for before it came.
  SendCommand(host::JavaScriptCommand("fetch('" + target + "/after', {mode: 'no-cors'})"));
  ASSERT_TRUE(FOtherSite.WaitFor(
      [](const std::vector<THttpRequest>& r) {
        return std::any_of(r.begin(), r.end(), [](const THttpRequest& q) { return q.Route() == "/after"; });
      },
      kReactionTimeout));
  std::vector<std::string> paths;
  for (const THttpRequest& request : FOtherSite.Requests()) paths.push_back(request.Path);
  EXPECT_EQ(paths, std::vector<std::string>{"/after"});
  EXPECT_EQ(FOtherSite.Connections(), 1u) << "a connection was opened for a target";
  EXPECT_EQ(Evaluate("location.href"), FSite.Url("/opener"));
}

}  // namespace
}  // namespace lv::e2e
