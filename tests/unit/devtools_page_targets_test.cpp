// The page's sessions and the navigation policies over them, driven by protocol events fed in by
// hand; what they send is read back from the connection's pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/cef/devtools/page_targets.h"
#include "unit/devtools_sent.h"
#include "support/recording_engine_client.h"

namespace lv {
namespace {

using nlohmann::json;

using TClient = test::TRecordingClient;
using test::TLoadError;
using test::TPopup;

// Runs the page's session tracking without a browser. A test feeds protocol events in through
// Event, lets TPageTargets write its commands to the connection, and takes them out again with
// Sent, which empties the pipe so that the next call shows just what the next step caused. Answers
// to commands go the other way through Reply, using the id that Sent reported. Time is a plain
// number of milliseconds handed in with an event, a load or a Tick, so waits are tested at their
// exact edge without sleeping.
class PageTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test reads from a pipe that
    // was not opened.
    ASSERT_TRUE(FSent.IsOpen());
    FTargets.SetClient(&FClient);
  }

  // Every message sent since the last call, as (session, method, params).
  std::vector<json> Sent() {
    std::vector<json> messages;
    // A command without a session has no sessionId key. It becomes an empty string here, which
    // lets the tests compare browser-wide commands with "" like any other session.
    for (const json& message : FSent.Drain(FConnection))
      messages.push_back({{"session", message.value("sessionId", "")},
                          {"method", message["method"]},
                          {"params", message["params"]},
                          {"id", message["id"]}});
    return messages;
  }
  // The methods of the messages sent on ASession.
  std::vector<std::string> MethodsOn(const std::vector<json>& AMessages, const std::string& ASession) {
    // The order of sending is kept, because several tests check that a target is set up before it
    // is resumed.
    std::vector<std::string> methods;
    for (const auto& m : AMessages)
      if (m["session"] == ASession) methods.push_back(m["method"]);
    return methods;
  }
  // Goes through the same decoding step as the tests that build their own TPageTargets, then hands
  // the result over with the time. The default of 1000 is for events whose moment does not matter
  // to the test.
  void Event(const std::string& ASession, const std::string& AMethod, const json& AParams, int64_t ANow = 1000) {
    FTargets.OnEvent(ASession, DecodeProtocolEvent(AMethod, AParams), ANow);
  }
  void Reply(int AId, bool AError) {
    // The id has to come from a message returned by Sent, since it is what ties the answer to its
    // command. The error form stands for a session that does not know the frame it was asked to
    // navigate.
    const json reply = AError ? json{{"id", AId}, {"error", {{"code", -32000}, {"message", "No frame"}}}}
                              : json{{"id", AId}, {"result", json::object()}};
    // Messages on the pipe end with a NUL. Without it the reader would keep the text as an
    // unfinished message and the continuation would not run.
    FConnection.Feed(reply.dump() + std::string(1, '\0'));
  }
  void Attach(const std::string& AParent, const std::string& AChild, const std::string& AType,
              const std::string& ATargetId) {
    // The event arrives on the parent's session and names the child's session in its parameters,
    // which is how a tree such as S, C, W is built up. The child is announced as waiting, so it
    // stays paused until it is told to run. For a frame, ATargetId is also the frame's id in later
    // calls such as LoadString.
    Event(AParent, "Target.attachedToTarget",
          {{"sessionId", AChild},
           {"targetInfo", {{"type", AType}, {"targetId", ATargetId}}},
           {"waitingForDebugger", true}});
  }
  void DocumentRequest(const std::string& ASession, const std::string& ARequest, const std::string& AFrame,
                       const std::string& AUrl, const std::string& AType = "Document") {
    // Sending the same request id twice plays a redirect, as the second call carries the new URL
    // under the old id. Another AType than Document plays a sub-resource.
    Event(ASession, "Network.requestWillBeSent",
          {{"requestId", ARequest}, {"frameId", AFrame}, {"type", AType}, {"request", {{"url", AUrl}}}});
  }

  TSentMessages FSent;
  // FTargets is constructed from FConnection and members are initialised in the order they are
  // declared, so the connection must stay above it.
  TDevToolsConnection FConnection;
  TPageTargets FTargets{FConnection};
  TClient FClient;
};

// Checks the set-up commands per kind of target and their order. The page's own session S is not
// waiting, so its list ends with auto-attach. Attached targets get one more command that lets them
// run, and it has to be last: anything sent after it could come too late for the target's first
// request or script.
TEST_F(PageTargets, EveryTargetBelowThePageHasTheHeadersBeforeItRuns) {
  FTargets.PageAttached("T", "S");
  auto sent = Sent();
  EXPECT_EQ(MethodsOn(sent, "S"),
            (std::vector<std::string>{"Network.enable", "Network.setExtraHTTPHeaders",
                                      "Page.setInterceptFileChooserDialog", "DeviceAccess.enable",
                                      "Page.addScriptToEvaluateOnNewDocument", "FedCm.enable", "Target.setAutoAttach"}));
  // The indexes below are positions in the list just compared, so a command added or moved in the
  // set-up shifts them. The headers are sent even while there are none, as an empty object.
  EXPECT_EQ(sent[1]["params"], (json{{"headers", json::object()}}));
  EXPECT_EQ(sent[2]["params"], (json{{"enabled", true}, {"cancel", true}}));
  EXPECT_EQ(sent[4]["params"].value("runImmediately", false), true);
  EXPECT_EQ(sent[5]["params"], (json{{"disableRejectionDelay", true}}));
  EXPECT_EQ(sent[6]["params"], (json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}));

  // A header name cannot hold a space, so the second pair is dropped and the first still goes out.
  // One message is expected because S is the only session so far.
  FTargets.SetExtraHeaders({{"X-A", "1"}, {"bad name", "x"}});
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"], (json{{"headers", {{"X-A", "1"}}}}));

  // An out-of-process frame, and a worker below it: all set up, then resumed, in that order.
  Attach("S", "C", "iframe", "F");
  // The worker is announced on C, not on S, so the set-up has to work at depth two as well. S, C
  // and W now exist, which is what the count of three further down rests on.
  Attach("C", "W", "worker", "K");
  sent = Sent();
  EXPECT_EQ(MethodsOn(sent, "C"),
            (std::vector<std::string>{"Network.enable", "Network.setExtraHTTPHeaders", "Page.enable", "Runtime.enable",
                                      "Console.enable", "Page.setInterceptFileChooserDialog", "DeviceAccess.enable",
                                      "Page.addScriptToEvaluateOnNewDocument", "FedCm.enable", "Target.setAutoAttach",
                                      "Runtime.runIfWaitingForDebugger"}));
  // A worker has no document, file chooser or dialogs, so its list leaves out the Page,
  // DeviceAccess and FedCm commands that a frame gets.
  EXPECT_EQ(MethodsOn(sent, "W"), (std::vector<std::string>{"Network.enable", "Network.setExtraHTTPHeaders",
                                                            "Target.setAutoAttach", "Runtime.runIfWaitingForDebugger"}));
  for (const auto& m : sent) {
    if (m["method"] == "Network.setExtraHTTPHeaders") {
      EXPECT_EQ(m["params"], (json{{"headers", {{"X-A", "1"}}}}));
    }
  }
  EXPECT_TRUE(FTargets.IsFrameSession("S"));
  EXPECT_TRUE(FTargets.IsFrameSession("C"));
  EXPECT_FALSE(FTargets.IsFrameSession("W"));

  // A change reaches every session; a detached frame takes its children along.
  FTargets.SetExtraHeaders({});
  EXPECT_EQ(Sent().size(), 3u);
  // Only C is reported as detached, yet W hangs below it and has to go too. The next header change
  // therefore produces one message, on S, and one session is left.
  Event("S", "Target.detachedFromTarget", {{"sessionId", "C"}});
  FTargets.SetExtraHeaders({{"X-B", "2"}});
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["session"], "S");
  EXPECT_EQ(FTargets.SessionCount(), 1u);
}

// Follows document requests from being sent to failing, and checks which failures reach the
// client. The report is put together from two events: the request gives the frame and the URL, the
// failure gives the error text. The net:: prefix is taken off the text and the matching numeric
// code is added, so net::ERR_CONNECTION_REFUSED arrives as -102 and ERR_CONNECTION_REFUSED.
TEST_F(PageTargets, AFailedDocumentIsReportedForItsFrameWithTheEnginesCode) {
  FTargets.PageAttached("T", "S");
  Attach("S", "C", "iframe", "F");

  DocumentRequest("S", "1", "T", "http://a/");
  Event("S", "Network.loadingFailed", {{"requestId", "1"}, {"errorText", "net::ERR_CONNECTION_REFUSED"}, {"canceled", false}});
  // A cancelled navigation is an abort, whatever its text.
  DocumentRequest("S", "2", "T", "http://b/");
  Event("S", "Network.loadingFailed", {{"requestId", "2"}, {"errorText", "net::ERR_ABORTED"}, {"canceled", true}});
  // A redirect keeps the id; the failing URL is the last one asked for.
  DocumentRequest("S", "3", "T", "http://c/");
  DocumentRequest("S", "3", "T", "http://c/moved");
  Event("S", "Network.loadingFailed", {{"requestId", "3"}, {"errorText", "net::ERR_NAME_NOT_RESOLVED"}});
  // An out-of-process frame's first request comes on its parent's session, its failure on its own.
  DocumentRequest("S", "4", "F", "http://d/");
  // Request 4 was recorded on S and fails on C, so the lookup must go by request id across
  // sessions. The frame reported is the F remembered from the request, as the failure itself names
  // none.
  Event("C", "Network.loadingFailed", {{"requestId", "4"}, {"errorText", "net::ERR_TIMED_OUT"}});
  // Sub-resources, finished documents and unknown requests are no load errors.
  DocumentRequest("S", "5", "T", "http://e/i.png", "Image");
  Event("S", "Network.loadingFailed", {{"requestId", "5"}, {"errorText", "net::ERR_FAILED"}});
  DocumentRequest("S", "6", "T", "http://f/");
  // Finishing forgets the request, so the failure that follows for the same id finds nothing to
  // report.
  Event("S", "Network.loadingFinished", {{"requestId", "6"}});
  Event("S", "Network.loadingFailed", {{"requestId", "6"}, {"errorText", "net::ERR_FAILED"}});
  Event("S", "Network.loadingFailed", {{"requestId", "7"}, {"errorText", "net::ERR_FAILED"}});
  // Sessions that are not ours are not listened to.
  DocumentRequest("X", "8", "T", "http://g/");
  Event("X", "Network.loadingFailed", {{"requestId", "8"}, {"errorText", "net::ERR_FAILED"}});

  EXPECT_EQ(FClient.FLoadErrors, (std::vector<TLoadError>{{"T", -102, "ERR_CONNECTION_REFUSED", "http://a/"},
                                                        {"T", -3, "ERR_ABORTED", "http://b/"},
                                                        {"T", -105, "ERR_NAME_NOT_RESOLVED", "http://c/moved"},
                                                        {"F", -7, "ERR_TIMED_OUT", "http://d/"}}));
  // Failed and finished requests must both be dropped from the record, and requests of unknown
  // sessions must not enter it. Otherwise it would grow with each navigation.
  EXPECT_EQ(FTargets.TrackedDocuments(), 0u);
}

// Follows new windows from their announcement to the client's decision and on to their requests.
// The recording client refuses by default, so P and Q are closed, and requests that were already
// paused for them are failed instead of let through.
TEST_F(PageTargets, ANewPageIsAskedAboutAndClosedAndEachOfItsRequestsFails) {
  FTargets.EnableInterception();
  FTargets.PageAttached("T", "S");
  auto sent = Sent();
  // Interception was switched on before the page was attached, so its command comes first in the
  // pipe.
  EXPECT_EQ(sent[0]["method"], "Fetch.enable");
  EXPECT_EQ(sent[0]["params"], (json{{"patterns", {{{"urlPattern", "*"}}}}, {"handleAuthRequests", true}}));

  const json tab = {"menubar", "toolbar", "status", "scrollbars", "resizable"};
  Event("S", "Page.windowOpen", {{"url", "http://x/open"}, {"windowFeatures", tab}, {"userGesture", true}});
  Event("", "Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", "P"}, {"url", ""}}}});
  // Announced again: already decided.
  Event("", "Target.targetInfoChanged", {{"targetInfo", {{"type", "page"}, {"targetId", "P"}, {"url", "http://x/open"}}}});
  // Ours, the browser's own pages and prerendering are no new windows.
  Event("", "Target.targetInfoChanged", {{"targetInfo", {{"type", "page"}, {"targetId", "T"}}}});
  Event("", "Target.targetCreated", {{"targetInfo", {{"type", "browser_ui"}, {"targetId", "U"}}}});
  Event("", "Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", "R"}, {"subtype", "prerender"}}}});
  // A new browser window's address-bar list is a page target of the browser's own.
  Event("", "Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", "O"},
                                                     {"url", "chrome://omnibox-popup.top-chrome/omnibox_popup.html"}}}});
  // A middle-click: the new tab says where it goes. A window.open the browser blocked just before
  // has nothing to do with it.
  Event("S", "Page.windowOpen", {{"url", "http://x/blocked"}, {"windowFeatures", tab}, {"userGesture", false}}, 1400);
  // The click at 1500 and the target at 1600 belong together. The result is a background tab with
  // a gesture and the target's own URL, although the blocked window.open at 1400 is also recent
  // and says there was no gesture.
  FTargets.NoteClick(MBT_MIDDLE, 0, 1500);
  Event("", "Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", "Q"}, {"url", "http://x/link"}}}},
        1600);
  EXPECT_EQ(FClient.FPopups, (std::vector<TPopup>{{"http://x/open", WOD_NEW_FOREGROUND_TAB, true},
                                                 {"http://x/link", WOD_NEW_BACKGROUND_TAB, true}}));

  // The four requests cover the choices: P and Q are refused windows, T is the page itself, and r3
  // names no frame at all. A request without a known refused frame must be continued, since a
  // paused request that gets no answer hangs.
  Event("", "Fetch.requestPaused", {{"requestId", "r1"}, {"frameId", "P"}});
  Event("", "Fetch.requestPaused", {{"requestId", "r2"}, {"frameId", "T"}});
  Event("", "Fetch.requestPaused", {{"requestId", "r3"}});
  Event("", "Fetch.requestPaused", {{"requestId", "r4"}, {"frameId", "Q"}});
  sent = Sent();
  std::vector<std::string> answers;
  for (const auto& m : sent) {
    // Answers of three kinds are put into one list so that their relative order is checked too:
    // both windows are told to close before the first request is failed.
    if (m["method"] == "Target.closeTarget") answers.push_back("close " + m["params"]["targetId"].get<std::string>());
    if (m["method"] == "Fetch.failRequest") {
      EXPECT_EQ(m["params"]["errorReason"], "BlockedByClient");
      answers.push_back("fail " + m["params"]["requestId"].get<std::string>());
    }
    if (m["method"] == "Fetch.continueRequest") answers.push_back("continue " + m["params"]["requestId"].get<std::string>());
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"close P", "close Q", "fail r1", "continue r2", "continue r3", "fail r4"}));

  // Once gone, its id means nothing any more.
  Event("", "Target.targetDestroyed", {{"targetId", "P"}});
  // The id was refused before, so r1 failed. After the target is destroyed the refusal is
  // forgotten and the same frame id is let through.
  Event("", "Fetch.requestPaused", {{"requestId", "r5"}, {"frameId", "P"}});
  EXPECT_EQ(Sent().back()["method"], "Fetch.continueRequest");
}

// Covers the two other outcomes of the question. When the client allows the window, nothing is
// sent to it and its request goes on. With no client set there is nobody to ask, and the window is
// closed as if refused.
TEST_F(PageTargets, WhatTheClientLetsOpenIsLeftAloneAndWithoutAClientNothingOpens) {
  FTargets.PageAttached("T", "S");
  // Throws away the set-up commands of the page's session, so that the counts below hold only the
  // answers.
  Sent();
  FClient.FCancelPopups = false;
  Event("", "Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", "P"}, {"url", "http://x/"}}}});
  Event("", "Fetch.requestPaused", {{"requestId", "r1"}, {"frameId", "P"}});
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "Fetch.continueRequest");

  FTargets.SetClient(nullptr);
  Event("", "Target.targetCreated", {{"targetInfo", {{"type", "app"}, {"targetId", "A"}, {"url", "http://y/"}}}});
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "Target.closeTarget");
  // Still the one entry from the allowed window: the target of type app was closed without a
  // question reaching the client that had been removed.
  EXPECT_EQ(FClient.FPopups.size(), 1u);
}

// Tries a load on one session at a time and moves on when the reply is an error. For F, which has
// its own session, the order is C then S. Once both have refused, the attempt ends without
// starting over.
TEST_F(PageTargets, APageForAFrameGoesToTheSessionsThatMayOwnItUntilOneTakesIt) {
  FTargets.PageAttached("T", "S");
  Attach("S", "C", "iframe", "F");
  Sent();

  // Out of process: its own session first, then the page's.
  FTargets.LoadString("<p>é</p>", "F", 1000);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["session"], "C");
  EXPECT_EQ(sent[0]["method"], "Page.navigate");
  // The page travels inside the URL. The letter é takes two bytes in UTF-8, so the text has nine
  // bytes and gives twelve base64 characters without padding; encoding it in another charset would
  // change the middle of the string.
  EXPECT_EQ(sent[0]["params"], (json{{"frameId", "F"}, {"url", "data:text/html;base64,PHA+w6k8L3A+"}}));
  Reply(sent[0]["id"], true);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["session"], "S");
  Reply(sent[0]["id"], true);
  EXPECT_TRUE(Sent().empty()) << "a frame no session knows is left alone";

  // In process: the page's session takes it at once.
  FTargets.LoadString("<p>x</p>", "G", 1000);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["session"], "S");
  Reply(sent[0]["id"], false);
  EXPECT_TRUE(Sent().empty());
}

// Checks when a page handed to LoadString is held back. After a real failure it waits for the
// error page's commit or for kErrorPageWaitMs to pass, whichever is first. It is not held when
// that commit has already happened or when the navigation was merely aborted.
TEST_F(PageTargets, APageForAFailedFrameWaitsForTheEnginesErrorPageToCommitFirst) {
  // The engine's own error page commits after the failure is reported and would cancel a
  // navigation started before it.
  std::vector<int64_t> wakeUps;
  FTargets.SetWakeUp([&](int64_t ms) { wakeUps.push_back(ms); });
  FTargets.PageAttached("T", "S");
  const auto fail = [&](const std::string& request, const std::string& frame, int64_t now) {
    DocumentRequest("S", request, frame, "http://gone/");
    Event("S", "Network.loadingFailed", {{"requestId", request}, {"errorText", "net::ERR_CONNECTION_REFUSED"}}, now);
  };
  // The default URL is that of the engine's error page. Passing the page's own URL instead reports
  // that our navigation arrived, which ends its retries.
  const auto committed = [&](const std::string& frame, const std::string& url = "chrome-error://chromewebdata/") {
    Event("S", "Page.frameNavigated", {{"frame", {{"id", frame}, {"url", url}}}});
  };
  std::map<std::string, std::string> pages;  // the last page sent to each frame
  // Reading empties the pipe, so a call reports the navigations since the previous one and skips
  // other commands. The URLs are kept in pages so that the test can later commit exactly what was
  // sent.
  const auto navigatedFrames = [&] {
    std::vector<std::string> frames;
    for (const auto& m : Sent()) {
      if (m["method"] != "Page.navigate") continue;
      frames.push_back(m["params"]["frameId"]);
      pages[frames.back()] = m["params"]["url"];
    }
    return frames;
  };
  Sent();

  fail("1", "A", 1000);
  FTargets.LoadString("<p>a</p>", "A", 1100);
  FTargets.LoadString("<p>a2</p>", "A", 1200);
  EXPECT_TRUE(navigatedFrames().empty());
  // The wait is counted from the failure at 1000, not from the call. At 1200, 200 ms have gone by,
  // so the wake-up is due in the full wait less 200, and replacing the held page does not start
  // the wait afresh.
  EXPECT_EQ(wakeUps.back(), TPageTargets::kErrorPageWaitMs - 200) << "woken when the wait is over";
  committed("A");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"]["url"], "data:text/html;base64,PHA+YTI8L3A+") << "the newer page replaces the held one";
  committed("A");
  EXPECT_TRUE(navigatedFrames().empty()) << "a later commit sends nothing again";
  // Ends the retries for A. Without such commits for A, B and C, the ticks near the end could send
  // these pages again and the last list would hold more than D and F.
  committed("A", "data:text/html;base64,PHA+YTI8L3A+");

  // Committed before the client answered: the page goes at once.
  fail("2", "B", 2000);
  committed("B");
  FTargets.LoadString("<p>b</p>", "B", 2100);
  EXPECT_EQ(navigatedFrames(), std::vector<std::string>{"B"});
  committed("B", pages["B"]);

  // An aborted navigation commits nothing, so nothing waits for it.
  DocumentRequest("S", "3", "C", "http://c/");
  // The cancelled flag makes the difference here: the same steps with a refused connection would
  // have held the page back.
  Event("S", "Network.loadingFailed", {{"requestId", "3"}, {"errorText", "net::ERR_ABORTED"}, {"canceled", true}});
  FTargets.LoadString("<p>c</p>", "C", 3000);
  EXPECT_EQ(navigatedFrames(), std::vector<std::string>{"C"});
  committed("C", pages["C"]);

  // No commit at all: the page goes once the wait is over; a removed frame gets nothing, a frame
  // swapped to another process still does.
  fail("4", "D", 4000);
  fail("5", "E", 4000);
  fail("6", "F", 4000);
  for (const char* frame : {"D", "E", "F"}) FTargets.LoadString("<p>d</p>", frame, 4000);
  // The reason decides what happens to a held page. With remove the frame is gone, so E is
  // forgotten. With swap the frame lives on in another process, so F keeps its page and gets it
  // when the wait ends.
  Event("S", "Page.frameDetached", {{"frameId", "E"}, {"reason", "remove"}});
  Event("S", "Page.frameDetached", {{"frameId", "F"}, {"reason", "swap"}});
  // One millisecond before the limit nothing may go out; at the limit itself, in the next tick,
  // both remaining pages do.
  FTargets.Tick(4000 + TPageTargets::kErrorPageWaitMs - 1);
  EXPECT_TRUE(navigatedFrames().empty());
  FTargets.Tick(4000 + TPageTargets::kErrorPageWaitMs);
  EXPECT_EQ(navigatedFrames(), (std::vector<std::string>{"D", "F"}));
}

// Checks the retry of a page that was sent but has not committed. An attempt is repeated after
// kLoadRetryMs, a commit of the same URL in the same frame stops it, and kLoadAttempts limits how
// often it is sent.
TEST_F(PageTargets, APageThatDoesNotCommitIsSentAgainAFewTimes) {
  FTargets.PageAttached("T", "S");
  // Gives the page a second session, so there is somewhere else a wrongly handled refusal might
  // turn to.
  Attach("S", "C", "iframe", "G");
  Sent();
  const std::string page = "data:text/html;base64,PHA+eDwvcD4=";

  FTargets.LoadString("<p>x</p>", "F", 0);
  auto first = Sent();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["session"], "S");
  FTargets.Tick(TPageTargets::kLoadRetryMs - 1);
  EXPECT_TRUE(Sent().empty());
  FTargets.Tick(TPageTargets::kLoadRetryMs);
  auto second = Sent();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["params"]["url"], page);
  // The stalled first sending fails late: it must not start another round of sessions, and its
  // cancellation is no load error of the page's.
  Reply(first[0]["id"], true);
  EXPECT_TRUE(Sent().empty());
  DocumentRequest("S", "1", "F", page);
  // The repeated navigation cancels the stalled one, and the engine reports that like any
  // cancelled document. Reporting it to the client would make our own retry look like a failure of
  // the page.
  Event("S", "Network.loadingFailed", {{"requestId", "1"}, {"errorText", "net::ERR_ABORTED"}, {"canceled", true}});
  EXPECT_TRUE(FClient.FLoadErrors.empty());

  // Commits of other pages do not count; ours ends the retries.
  Event("S", "Page.frameNavigated", {{"frame", {{"id", "F"}, {"url", "chrome-error://chromewebdata/"}}}});
  // The error page's commit in F did not count as ours, so the second interval brings the third
  // sending. After our own URL commits, even ten intervals bring nothing.
  FTargets.Tick(2 * TPageTargets::kLoadRetryMs);
  ASSERT_EQ(Sent().size(), 1u);
  Event("S", "Page.frameNavigated", {{"frame", {{"id", "F"}, {"url", page}}}});
  FTargets.Tick(10 * TPageTargets::kLoadRetryMs);
  EXPECT_TRUE(Sent().empty());

  // Never committing: it is given up after the last attempt.
  FTargets.LoadString("<p>x</p>", "F", 0);
  int sendings = 0;
  // The tick at 0 sends nothing itself, but the first read picks up the sending made by
  // LoadString. The sum therefore counts the first attempt along with the retries, and must equal
  // kLoadAttempts although the loop goes on for ten intervals.
  for (int64_t now = 0; now <= 10 * TPageTargets::kLoadRetryMs; now += TPageTargets::kLoadRetryMs) {
    FTargets.Tick(now);
    sendings += static_cast<int>(Sent().size());
  }
  EXPECT_EQ(sendings, TPageTargets::kLoadAttempts);
}

// A JavaScript dialog blocks its page until it is answered, so an answer must follow the event
// directly. Alerts, confirms and prompts are dismissed. A beforeunload dialog is accepted, because
// dismissing it would keep the page and stop the navigation.
TEST_F(PageTargets, EveryDialogIsAnsweredAtOnceOnItsOwnSession) {
  FTargets.PageAttached("T", "S");
  Attach("S", "C", "iframe", "F");
  Sent();
  const struct {
    const char* Session;
    const char* Type;
    bool Accept;
  } cases[] = {{"S", "alert", false}, {"S", "confirm", false}, {"C", "prompt", false}, {"S", "beforeunload", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    Event(c.Session, "Page.javascriptDialogOpening", {{"type", c.Type}, {"message", "?"}});
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["session"], c.Session);
    EXPECT_EQ(sent[0]["method"], "Page.handleJavaScriptDialog");
    EXPECT_EQ(sent[0]["params"], (json{{"accept", c.Accept}}));
  }
  Event("X", "Page.javascriptDialogOpening", {{"type", "alert"}});
  EXPECT_TRUE(Sent().empty()) << "not our session";
}

// A renderer that dies by itself shows our error page for the document it had, in the main frame;
// another target's crash is not the page's.
TEST_F(PageTargets, ADeadRendererShowsOurErrorPageForThePagesDocument) {
  FTargets.PageAttached("T", "S");
  Event("S", "Page.frameNavigated", {{"frame", {{"id", "T"}, {"url", "http://page/"}}}});
  Event("S", "Page.frameNavigated", {{"frame", {{"id", "F"}, {"parentId", "T"}, {"url", "http://sub/"}}}});
  Event("", "Target.targetCrashed", {{"targetId", "other"}, {"status", "crashed"}});
  EXPECT_EQ(FClient.FLoadErrors, std::vector<TLoadError>{});
  // The crash is reported on the browser's session and picked out by target id. The client gets
  // kRendererGoneCode, whatever status and errorCode the event carries.
  Event("", "Target.targetCrashed", {{"targetId", "T"}, {"status", "crashed"}, {"errorCode", 11}});
  const TLoadError gone{"T", TPageTargets::kRendererGoneCode, "RENDERER_GONE", "http://page/"};
  EXPECT_EQ(FClient.FLoadErrors, std::vector<TLoadError>{gone});
  Event("S", "Inspector.targetCrashed", json::object());
  EXPECT_EQ(FClient.FLoadErrors, std::vector<TLoadError>{gone}) << "told twice, shown once";
  // Our error page commits; its renderer can die as well.
  Event("S", "Page.frameNavigated", {{"frame", {{"id", "T"}, {"url", "data:text/html,error"}}}});
  Event("S", "Inspector.targetCrashed", json::object());
  EXPECT_EQ(FClient.FLoadErrors,
            (std::vector<TLoadError>{gone, {"T", TPageTargets::kRendererGoneCode, "RENDERER_GONE", "data:text/html,error"}}));
}

// A page in a loop of alert() holds a dialog that can no longer be answered once the host's next
// document is ready, and the commit waits for it: once that document has come and a second has
// passed without a commit, the browser's renderers are ended and the load goes again. A page that
// opened no dialogs around the load, or whose load commits, keeps its renderers.
TEST_F(PageTargets, ALoopOfDialogsThatHoldsUpTheHostsLoadCostsItsRenderers) {
  const json response = {{"type", "Document"}, {"frameId", "T"}, {"requestId", "R"}};
  // Two renderers among other processes, with quite different CPU times. Both are expected to be
  // ended, in the order listed, and the browser and GPU entries must be left out.
  const json processes = {{"processInfo", {{{"type", "browser"}, {"id", 1}, {"cpuTime", 5.0}},
                                           {{"type", "renderer"}, {"id", 42}, {"cpuTime", 1.0}},
                                           {{"type", "GPU"}, {"id", 3}, {"cpuTime", 1.0}},
                                           {{"type", "renderer"}, {"id", 7}, {"cpuTime", 0.1}}}}};
  const struct {
    const char* Name;
    std::optional<int64_t> DialogAt;  // the page's last dialog
    std::optional<int64_t> CommitAt;
    int64_t TickAt;
    bool Ended;
  } cases[] = {
      {"a loop of dialogs", 1100, std::nullopt, 2200, true},
      {"dialogs until just before the load", 100, std::nullopt, 2200, true},
      {"looked too early", 1100, std::nullopt, 2100, false},
      {"no dialog", std::nullopt, std::nullopt, 5000, false},
      {"a dialog long before", -100, std::nullopt, 5000, false},
      {"the load commits", 1100, 1500, 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Built anew for each case, because dialog times, pending loads and ended renderers would
    // otherwise carry over to the next one.
    TSentMessages sent;
    TDevToolsConnection connection;
    TPageTargets targets{connection};
    TClient client;
    targets.SetClient(&client);
    std::vector<int> ended;
    // Takes the place of really ending a process: the ids are written down, so the made-up pids do
    // no harm.
    targets.SetEndProcess([&](int pid) { ended.push_back(pid); });
    targets.PageAttached("T", "S");
    targets.OnEvent("S", DecodeProtocolEvent("Page.frameNavigated", {{"frame", {{"id", "T"}, {"url", "http://page/"}}}}), 0);
    // Dialogs from before the load are fed in ahead of HostLoadSent and later ones after it, so
    // that the events keep the order of their times.
    if (c.DialogAt && *c.DialogAt < 1000)
      targets.OnEvent("S", DecodeProtocolEvent("Page.javascriptDialogOpening", {{"type", "alert"}}), *c.DialogAt);
    targets.HostLoadSent("http://next/", 1000);
    if (c.DialogAt && *c.DialogAt >= 1000)
      targets.OnEvent("S", DecodeProtocolEvent("Page.javascriptDialogOpening", {{"type", "alert"}}), *c.DialogAt);
    targets.OnEvent("S", DecodeProtocolEvent("Network.responseReceived", response), 1200);
    if (c.CommitAt)
      targets.OnEvent("S", DecodeProtocolEvent("Page.frameNavigated", {{"frame", {{"id", "T"}, {"url", "http://next/"}}}}), *c.CommitAt);
    // Drops the set-up commands and the dialog answers. What is read after the tick is then its
    // doing alone.
    sent.Drain(connection);
    targets.Tick(c.TickAt);
    const auto asked = sent.Drain(connection);
    if (!c.Ended) {
      EXPECT_TRUE(asked.empty()) << asked.size();
      continue;
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["method"], "SystemInfo.getProcessInfo");
    // The tick has only asked for the process list; the renderers are ended when this reply is
    // handled.
    connection.Feed(json{{"id", asked[0]["id"]}, {"result", processes}}.dump() + std::string(1, '\0'));
    EXPECT_EQ(ended, (std::vector<int>{42, 7}));
    targets.Tick(9000);
    EXPECT_TRUE(sent.Drain(connection).empty()) << "ended once";

    // The crash is the expected result of ending the renderer. It triggers the held-up load once
    // more instead of a load error, and the navigation carries just the URL, without a frame id.
    targets.OnEvent("S", DecodeProtocolEvent("Inspector.targetCrashed", json::object()), 2400);
    const auto again = sent.Drain(connection);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["method"], "Page.navigate");
    EXPECT_EQ(again[0]["params"], (json{{"url", "http://next/"}}));
    EXPECT_EQ(client.FLoadErrors, std::vector<TLoadError>{}) << "no error page for a renderer we ended";
  }
}

// What the browser would ask the user is answered at once with "no", on the session it came on.
TEST_F(PageTargets, AuthChallengesAndDevicePromptsAreRefusedAtOnce) {
  FTargets.PageAttached("T", "S");
  Attach("S", "C", "iframe", "F");
  Sent();
  const struct {
    const char* Name;
    const char* Session;
    const char* Event;
    json Params;
    const char* Method;
    json Answer;
  } cases[] = {
      {"an auth challenge", "", "Fetch.authRequired", {{"requestId", "r1"}, {"authChallenge", {{"source", "Server"}}}},
       "Fetch.continueWithAuth", {{"requestId", "r1"}, {"authChallengeResponse", {{"response", "CancelAuth"}}}}},
      {"a device prompt of the page", "S", "DeviceAccess.deviceRequestPrompted", {{"id", "p1"}, {"devices", json::array()}},
       "DeviceAccess.cancelPrompt", {{"id", "p1"}}},
      {"a device prompt of a frame", "C", "DeviceAccess.deviceRequestPrompted", {{"id", "p2"}, {"devices", json::array()}},
       "DeviceAccess.cancelPrompt", {{"id", "p2"}}},
      {"an account chooser of a frame", "C", "FedCm.dialogShown", {{"dialogId", "d1"}, {"dialogType", "AccountChooser"}},
       "FedCm.dismissDialog", {{"dialogId", "d1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Event(c.Session, c.Event, c.Params);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["session"], c.Session);
    EXPECT_EQ(sent[0]["method"], c.Method);
    EXPECT_EQ(sent[0]["params"], c.Answer);
  }
}

// Nothing is attached here, so the commands cannot lean on a page's session. They must name no
// session and no origin, or pages opened later would not be covered.
TEST_F(PageTargets, DownloadsAndPermissionsAreRefusedForTheWholeBrowser) {
  FTargets.EnableInterception();
  FTargets.RefuseBrowserUi();
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["method"], "Fetch.enable");
  EXPECT_EQ(sent[0]["params"]["handleAuthRequests"], true);
  std::vector<std::string> denied;
  bool downloadsDenied = false;
  for (const auto& m : sent) {
    EXPECT_EQ(m["session"], "") << m["method"] << " must be browser-wide";
    // Compares the whole parameter object, so an extra key that narrowed the refusal would fail
    // the test too.
    if (m["method"] == "Browser.setDownloadBehavior") downloadsDenied = m["params"] == json{{"behavior", "deny"}};
    if (m["method"] == "Browser.setPermission") {
      EXPECT_EQ(m["params"]["setting"], "denied");
      EXPECT_FALSE(m["params"].contains("origin")) << "every origin";
      denied.push_back(m["params"]["permission"]["name"]);
    }
  }
  EXPECT_TRUE(downloadsDenied);
  // A sample and not the full list: further denied permissions are fine, and their order does not
  // matter.
  for (const char* name : {"notifications", "geolocation", "clipboard-read", "midi", "window-management",
                           "local-fonts", "display-capture"})
    EXPECT_NE(std::find(denied.begin(), denied.end(), name), denied.end()) << name;
}

}  // namespace
}  // namespace lv
