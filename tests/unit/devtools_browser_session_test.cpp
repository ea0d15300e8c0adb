// The real engine's typed view of the protocol: the events it reacts to decoded from their JSON,
// the replies it reads, the cookie file's text, and the session facade over a live connection
// whose sent messages are read back from a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cef/devtools/browser_session.h"
#include "platform/text/text_cut.h"
#include "unit/devtools_sent.h"
#include "support/recording_engine_client.h"

namespace lv {

// Lets GoogleTest print an event in a failed comparison. It stands in lv, outside the unnamed
// namespace, because argument-dependent lookup from inside GoogleTest finds it only there.
std::ostream& operator<<(std::ostream& out, const TBrowserEvent& event) {
  if (const auto* created = std::get_if<TPageTargetCreated>(&event)) return out << "created " << created->TargetId;
  if (const auto* line = std::get_if<TPageConsoleLine>(&event))
    return out << "console " << line->Severity << " " << line->Text << " " << line->Url << ":" << line->Line;
  return out << "ime bounds";
}

namespace {

using nlohmann::json;

TEST(BrowserEvents, DecodedForWhatTheEngineReactsTo) {
  // The protocol's lineNumber 4 counts from 0, so the event carries 5. Only the first line of the
  // description follows the text, giving "Uncaught Error: boom" without the stack.
  const json exception = {{"exceptionDetails",
                           {{"text", "Uncaught"},
                            {"url", "http://x/a.js"},
                            {"lineNumber", 4},
                            {"exception", {{"description", "Error: boom\n    at f"}}}}}};
  const struct {
    const char* Name;
    // True when the event came on the browser's own session, false for a page session.
    bool FromBrowser;
    std::string Method;
    json Params;
    // Empty when the engine is to hear nothing of the event.
    std::optional<TBrowserEvent> Expected;
  } cases[] = {
      {"a page target", true, "Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", "T1"}}}},
       TPageTargetCreated{"T1"}},
      {"an app target", true, "Target.targetCreated", {{"targetInfo", {{"type", "app"}, {"targetId", "T2"}}}},
       TPageTargetCreated{"T2"}},
      {"a page without id: the engine ignores the empty one", true, "Target.targetCreated",
       {{"targetInfo", {{"type", "page"}}}}, TPageTargetCreated{""}},
      {"a worker target", true, "Target.targetCreated",
       {{"targetInfo", {{"type", "service_worker"}, {"targetId", "W"}}}}, std::nullopt},
      {"no target info", true, "Target.targetCreated", json::object(), std::nullopt},
      {"target info of the wrong type", true, "Target.targetCreated", {{"targetInfo", "page"}}, std::nullopt},
      {"a target type of the wrong type", true, "Target.targetCreated",
       {{"targetInfo", {{"type", 1}, {"targetId", "T"}}}}, std::nullopt},
      {"a target announced on a page session", false, "Target.targetCreated",
       {{"targetInfo", {{"type", "page"}, {"targetId", "T"}}}}, std::nullopt},

      {"a console warning", false, "Console.messageAdded",
       {{"message", {{"level", "warning"}, {"text", "hm"}, {"url", "http://x/"}, {"line", 7}}}},
       TPageConsoleLine{LOGSEVERITY_WARNING, "hm", "http://x/", 7}},
      {"a console line with nothing in it", false, "Console.messageAdded", json::object(),
       TPageConsoleLine{LOGSEVERITY_INFO, "", "", 0}},
      {"a console line number of the wrong type", false, "Console.messageAdded",
       {{"message", {{"text", "hm"}, {"line", "7"}}}}, std::nullopt},
      {"a console line on the browser's session", true, "Console.messageAdded",
       {{"message", {{"text", "hm"}}}}, std::nullopt},
      {"an uncaught exception: lines count from 1", false, "Runtime.exceptionThrown", exception,
       TPageConsoleLine{LOGSEVERITY_ERROR, "Uncaught Error: boom", "http://x/a.js", 5}},
      {"an exception without details", false, "Runtime.exceptionThrown", json::object(),
       TPageConsoleLine{LOGSEVERITY_ERROR, "Uncaught", "", 1}},
      {"an exception url of the wrong type", false, "Runtime.exceptionThrown",
       {{"exceptionDetails", {{"url", 3}}}}, std::nullopt},
      {"our composition bounds", false, "Runtime.bindingCalled",
       {{"name", kImeBindingName}, {"payload", R"({"from":1,"to":2,"bounds":[[5,6,7,8]]})"}},
       TImeBoundsReport{{1, 2}, {{5, 6, 7, 8}}}},
      {"another binding", false, "Runtime.bindingCalled",
       {{"name", "other"}, {"payload", R"({"from":1,"to":2,"bounds":[[5,6,7,8]]})"}}, std::nullopt},
      {"a dialog opens", false, "Page.javascriptDialogOpening", {{"type", "alert"}}, TDialogShown{true}},
      {"a dialog closes", false, "Page.javascriptDialogClosed", {{"result", false}}, TDialogShown{false}},
      {"a dialog event on the browser's session", true, "Page.javascriptDialogOpening", json::object(),
       std::nullopt},
      {"an event the engine leaves to the policies", false, "Network.loadingFailed", {{"requestId", "1"}},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(BrowserEventOf(c.FromBrowser, DecodeProtocolEvent(c.Method, c.Params)), c.Expected) << c.Name;
}

// Unlike an exception that arrives as an event, one read from a reply keeps the protocol's line: 2
// stays 2. The text is joined in the same way.
TEST(BrowserReplies, ScriptExceptionsKeepTheirZeroBasedLine) {
  EXPECT_EQ(ScriptExceptionOf(json{{"result", {{"type", "undefined"}}}}), std::nullopt);
  const auto thrown = ScriptExceptionOf(
      {{"exceptionDetails", {{"text", "Uncaught"}, {"lineNumber", 2}, {"exception", {{"description", "Error: x"}}}}}});
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->Text, "Uncaught Error: x");
  EXPECT_EQ(thrown->LineNumber, 2);
}

TEST(CookieFile, SessionCookiesGoBackAsTheySavedAndNothingElseIsRestored) {
  // Cookie "s" is a session cookie and is kept; "p" has an expiry and is left out of the file.
  const json answer = json::parse(R"({"cookies":[
    {"name":"s","value":"1","domain":"example.test","path":"/","size":2,"session":true},
    {"name":"p","value":"2","domain":"example.test","path":"/","expires":1999999999,"session":false}]})");
  // Saving and restoring are checked as one round trip. "size" and "session" describe a cookie in
  // the browser's answer but are no parameters for setting one, so they must be gone from the
  // result.
  const auto restored = CookieRestoreParams(SessionCookieFileText(answer));
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, json::parse(R"({"cookies":[{"name":"s","value":"1","domain":"example.test","path":"/"}]})"));

  // A file that holds no cookie sends nothing: the first navigation goes at once.
  for (const char* file : {"", "{broken", "[]", "{}", R"({"cookies":[]})"})
    EXPECT_EQ(CookieRestoreParams(file), std::nullopt) << file;
  // An answer without a cookie list still gives a valid file, and the loop above shows that "[]"
  // restores nothing.
  EXPECT_EQ(SessionCookieFileText(json::object()), "[]");
}

// Runs the session without a browser: Sent() reads what it wrote to the pipe, and Feed() plays the
// browser's replies and events. The tests look at the results straight after Feed(), so decoding
// and callbacks must have finished by the time it returns.
class BrowserSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FSent.IsOpen());
    // The client is asked for through a function, so a test can set FPolicyClient after SetUp and
    // the session still sees it.
    FSession.SetEventHandler([this] { return FPolicyClient; },
                             [this](const TBrowserEvent& event) { FEvents.push_back(event); });
  }

  // Every message sent since the last call.
  std::vector<json> Sent() { return FSent.Drain(FConnection); }
  // A zero byte ends each message on the DevTools pipe; without it the connection would wait for
  // more.
  void Feed(const json& message) { FConnection.Feed(message.dump() + std::string(1, '\0')); }
  void Event(const std::string& session, const std::string& method, const json& params) {
    json message = {{"method", method}, {"params", params}};
    // A message without "sessionId" belongs to the browser's own session.
    if (!session.empty()) message["sessionId"] = session;
    Feed(message);
  }
  // Attaches to target "T" as session "S" and forgets what that sent.
  void AttachAsS() {
    FSession.AttachToPage("T", [](const std::string*) {});
    // The reply must carry the id of the attach request, which is read from the sent messages.
    // Reading empties them, so the id can be taken only once.
    Feed({{"id", Sent().front()["id"]}, {"result", {{"sessionId", "S"}}}});
    // Drops the commands that set up the page session, so that a test's next Sent() holds only
    // what it caused itself.
    Sent();
  }

  TSentMessages FSent;
  // The order of these members matters: FTargets and FSession refer to those declared before them,
  // so they are built after them and destroyed first.
  TDevToolsConnection FConnection;
  TPageTargets FTargets{FConnection};
  TBrowserSession FSession{FConnection, FTargets};
  // Null means no client hears the policies; a test that needs their reports sets one.
  IEngineClient* FPolicyClient = nullptr;
  std::vector<TBrowserEvent> FEvents;
};

TEST_F(BrowserSession, ThePageSessionIsReadyBeforeTheCallerHearsOfTheAttach) {
  std::vector<std::string> seenBeforeCallback;
  bool attached = false;
  // Draining inside the callback is what proves the order: whatever it finds was sent before the
  // caller was told.
  FSession.AttachToPage("T", [&](const std::string* error) {
    attached = !error;
    for (const auto& m : Sent())
      seenBeforeCallback.push_back(m.value("sessionId", "") + " " + m["method"].get<std::string>());
  });
  // Only the attach request may be out at this point, since the session id is not known until the
  // reply.
  const auto attach = Sent();
  ASSERT_EQ(attach.size(), 1u);
  EXPECT_EQ(attach[0]["method"], "Target.attachToTarget");
  // With "flatten" the page's messages share the one connection and are told apart by "sessionId".
  EXPECT_EQ(attach[0]["params"], (json{{"targetId", "T"}, {"flatten", true}}));
  Feed({{"id", attach[0]["id"]}, {"result", {{"sessionId", "S"}}}});
  ASSERT_TRUE(attached);
  EXPECT_EQ(FSession.PageSession(), "S");
  // Only presence is checked, so the order of these commands is free and others may be among them.
  for (const char* wanted : {"S Page.enable", "S Runtime.enable", "S Console.enable", "S Inspector.enable", "S Runtime.addBinding",
                             "S Page.setLifecycleEventsEnabled",
                             "S Network.enable", "S Target.setAutoAttach"})
    EXPECT_NE(std::find(seenBeforeCallback.begin(), seenBeforeCallback.end(), wanted), seenBeforeCallback.end())
        << wanted;

  FSession.Navigate("http://x/");
  const auto navigate = Sent();
  // Exactly one message also shows that no setup command was sent after the callback had drained
  // the pipe.
  ASSERT_EQ(navigate.size(), 1u);
  EXPECT_EQ(navigate[0]["sessionId"], "S");
  EXPECT_EQ(navigate[0]["params"], (json{{"url", "http://x/"}}));
}

TEST_F(BrowserSession, AFailedAttachHandsOnTheBrowsersError) {
  std::optional<std::string> error;
  // `error` stays empty until the callback runs, and a success would put "none" there, so a
  // callback that never came and a wrong success both fail below.
  FSession.AttachToPage("T", [&](const std::string* e) { error = e ? *e : "none"; });
  Feed({{"id", Sent().front()["id"]}, {"error", {{"code", -32602}, {"message", "No target with given id"}}}});
  ASSERT_TRUE(error);
  // Searched for rather than compared, so that the session may add words of its own around the
  // browser's message.
  EXPECT_NE(error->find("No target with given id"), std::string::npos) << *error;
  EXPECT_EQ(FSession.PageSession(), "");
  EXPECT_TRUE(Sent().empty());  // nothing goes to a page that is not there
}

TEST_F(BrowserSession, OnlyTheBrowserAndThePagesFramesSpeakToTheEngine) {
  AttachAsS();
  const json created = {{"targetInfo", {{"type", "page"}, {"targetId", "P"}}}};
  const json console = {{"message", {{"level", "error"}, {"text", "x"}}}};
  // Of these four events two get through: the new target on the browser's session and the console
  // line on the page's. The same console line from "W" and the same target announced on "S" are
  // dropped.
  Event("", "Target.targetCreated", created);
  Event("S", "Console.messageAdded", console);
  Event("W", "Console.messageAdded", console);  // a session the page does not own
  Event("S", "Target.targetCreated", created);
  ASSERT_EQ(FEvents.size(), 2u);
  EXPECT_EQ(FEvents[0], TBrowserEvent(TPageTargetCreated{"P"}));
  EXPECT_EQ(FEvents[1], TBrowserEvent(TPageConsoleLine{LOGSEVERITY_ERROR, "x", "", 0}));
}

TEST_F(BrowserSession, AnEventWithAFieldOfTheWrongTypeIsDroppedForEveryoneAndSaidSo) {
  AttachAsS();
  ::testing::internal::CaptureStderr();
  // A dialog's type is a string. With a number there, the event must be refused before either the
  // policies answer it or the engine is told.
  Event("S", "Page.javascriptDialogOpening", {{"type", 3}});
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Sent().empty()) << "the dialog was answered";
  EXPECT_TRUE(FEvents.empty()) << "the engine heard of it";
  EXPECT_NE(stderrText.find("Page.javascriptDialogOpening: type is of the wrong type"), std::string::npos)
      << stderrText;

  // The same event with a proper type is answered with one message and reported, so the silence
  // above came from the wrong type and not from a missing handler.
  Event("S", "Page.javascriptDialogOpening", {{"type", "alert"}});
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(FEvents, (std::vector<TBrowserEvent>{TDialogShown{true}}));
}

// The save callback gets text only from a real answer, where an empty list still gives "[]". The
// end callback runs in both cases and comes after the save, so a caller waiting for it is not held
// up by an error.
TEST_F(BrowserSession, CookiesAreSavedOnlyFromAnAnswerButTheSaveAlwaysEnds) {
  for (const bool answered : {true, false}) {
    std::vector<std::string> calls;
    FSession.GetSessionCookies([&](const std::string& text) { calls.push_back("save " + text); },
                               [&] { calls.push_back("done"); });
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "Storage.getCookies");
    if (answered)
      Feed({{"id", sent[0]["id"]}, {"result", {{"cookies", json::array()}}}});
    else
      Feed({{"id", sent[0]["id"]}, {"error", {{"code", -1}, {"message", "gone"}}}});
    const std::vector<std::string> expected =
        answered ? std::vector<std::string>{"save []", "done"} : std::vector<std::string>{"done"};
    EXPECT_EQ(calls, expected);
  }
}

// The start waits for the page to show about:blank: it may already, or commit it later; only the
// page's main frame counts, and the wait ends once.
TEST_F(BrowserSession, AWaitForThePagesUrlEndsOnceWhenItsMainFrameShowsIt) {
  // One shape serves twice, as the node under "frameTree" in the reply and as the parameters of a
  // navigation event, since both hold a "frame".
  const json blank = {{"frame", {{"id", "M"}, {"url", "about:blank"}}}};
  const json start = {{"frame", {{"id", "M"}, {"url", "data:text/html,x"}}}};
  // The parentId marks a sub-frame, whose about:blank must not end the wait.
  const json child = {{"frame", {{"id", "C"}, {"parentId", "M"}, {"url", "about:blank"}}}};
  const struct {
    const char* Name;
    // The wait has two sources, this reply to its question and the navigation events, and they can
    // come in either order. An event before the reply may end it, and then a reply that shows the
    // same url must not end it again. An error reply or a url of the wrong type does not end it,
    // but leaves it to later events.
    json TreeReply;
    std::vector<std::pair<std::string, json>> EventsBeforeReply, EventsAfterReply;
    int Done;
  } cases[] = {
      {"shown already", {{"result", {{"frameTree", blank}}}}, {}, {{"S", blank}}, 1},
      {"committed later", {{"result", {{"frameTree", start}}}}, {}, {{"S", start}, {"S", blank}, {"S", blank}}, 1},
      {"committed before the answer", {{"result", {{"frameTree", blank}}}}, {{"S", blank}}, {}, 1},
      {"a sub-frame or another session", {{"result", {{"frameTree", start}}}}, {}, {{"S", child}, {"W", blank}}, 0},
      {"no tree in the answer", {{"error", {{"code", -32000}, {"message", "x"}}}}, {}, {{"S", blank}}, 1},
      {"a url of the wrong type", {{"result", {{"frameTree", {{"frame", {{"url", 7}}}}}}}}, {},
       {{"S", {{"frame", {{"url", json::array()}}}}}}, 0},
  };
  for (const auto& c : cases) {
    // Attaches anew for every case, so each begins with a fresh page session under the same id.
    AttachAsS();
    int done = 0;
    FSession.WhenPageAt("about:blank", [&] { ++done; });
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.Name;
    EXPECT_EQ(sent[0]["method"], "Page.getFrameTree") << c.Name;
    EXPECT_EQ(sent[0]["sessionId"], "S") << c.Name;
    for (const auto& [session, params] : c.EventsBeforeReply) Event(session, "Page.frameNavigated", params);
    json reply = c.TreeReply;
    // The id is known only once the question has been sent, so it is added to a copy of the case's
    // reply.
    reply["id"] = sent[0]["id"];
    Feed(reply);
    for (const auto& [session, params] : c.EventsAfterReply) Event(session, "Page.frameNavigated", params);
    EXPECT_EQ(done, c.Done) << c.Name;
    // The callback holds a reference to this round's `done`; a wait left open would write to it
    // after it is gone, in the next case.
    if (done == 0) Event("S", "Page.frameNavigated", blank);  // end the wait before the next case
  }
}

// The browser's own page (for a dead renderer, a failed document) and then the blank window of a
// new renderer stay until the first paint of the next document of ours in the main frame: the
// engine holds the frames meanwhile. A cancelled load shows no page of the browser's.
TEST_F(BrowserSession, ThePageIsCoveredFromTheBrowsersOwnPageToTheFirstPaintOfOurs) {
  using TSteps = std::vector<std::pair<std::string, json>>;
  // The main frame has the target's own id, "T", the one AttachAsS attaches to. "C" is a sub-frame
  // when committed with a parent.
  const auto paint = [](const char* AFrame) { return json{{"name", "firstPaint"}, {"frameId", AFrame}}; };
  const auto commit = [](const char* AFrame, const char* AUrl, bool AParent = false) {
    json frame = {{"id", AFrame}, {"url", AUrl}};
    if (AParent) frame["parentId"] = "T";
    return json{{"frame", frame}};
  };
  // Request "R" loads the document of frame "T"; the failure that follows names only "R", so the
  // two must be joined to know which frame failed.
  const json request = {{"requestId", "R"}, {"frameId", "T"}, {"type", "Document"}, {"request", {{"url", "https://x/"}}}};
  const json browserError = {
      {"frame", {{"id", "T"}, {"url", "chrome-error://chromewebdata/"}, {"unreachableUrl", "https://x/"}}}};
  // Covered comes when the page is lost, Replaced when the next document of ours commits in the
  // main frame, and Painted at that document's first paint. For the dead renderer, the paint
  // before the crash, the sub-frame's commit and paint, the "load" event and the second paint of
  // "T" add nothing. For the failed document, the failure and the browser's error page give one
  // Covered between them, and the error page's own paint gives none.
  const std::vector<TBrowserEvent> coveredToPainted = {TPageCovered{TPageCovered::Covered},
                                                       TPageCovered{TPageCovered::Replaced},
                                                       TPageCovered{TPageCovered::Painted}};
  const struct {
    const char* Name;
    TSteps Steps;
    std::vector<TBrowserEvent> Events;
  } cases[] = {
      {"a dead renderer",
       {{"Page.lifecycleEvent", paint("T")},
        {"Inspector.targetCrashed", json::object()},
        {"Page.frameNavigated", commit("C", "about:blank", true)},
        {"Page.frameNavigated", commit("T", "data:text/html,error")},
        {"Page.lifecycleEvent", paint("C")},
        {"Page.lifecycleEvent", {{"name", "load"}, {"frameId", "T"}}},
        {"Page.lifecycleEvent", paint("T")},
        {"Page.lifecycleEvent", paint("T")}},
       coveredToPainted},
      {"a failed document",
       {{"Network.requestWillBeSent", request},
        {"Network.loadingFailed", {{"requestId", "R"}, {"errorText", "net::ERR_CERT_AUTHORITY_INVALID"}}},
        {"Page.frameNavigated", browserError},
        {"Page.lifecycleEvent", paint("T")},
        {"Page.frameNavigated", commit("T", "data:text/html,error")},
        {"Page.lifecycleEvent", paint("T")}},
       coveredToPainted},
      {"a cancelled document",
       {{"Network.requestWillBeSent", request},
        {"Network.loadingFailed", {{"requestId", "R"}, {"errorText", "net::ERR_ABORTED"}, {"canceled", true}}},
        {"Page.lifecycleEvent", paint("T")}},
       {}},
  };
  test::TRecordingClient client;  // a failure is the policies' only while a client hears of it
  FPolicyClient = &client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AttachAsS();
    // Drops what the last case and the new attach reported, as the whole list is compared below.
    FEvents.clear();
    for (const auto& [method, params] : c.Steps) Event("S", method, params);
    // A crash on another session must add no further Covered to the list.
    Event("W", "Inspector.targetCrashed", json::object());  // not the page's
    EXPECT_EQ(FEvents, c.Events);
  }
}

TEST_F(BrowserSession, ScriptExceptionsAreReportedButErrorsAndCleanRunsAreNot) {
  AttachAsS();
  // Gathers the lines over all replies, so one entry at the end also shows that the clean and the
  // refused run reported nothing.
  std::vector<int> lines;
  const struct {
    const char* Name;
    json Reply;
  } replies[] = {
      {"clean", {{"result", {{"result", {{"type", "number"}, {"value", 1}}}}}}},
      {"refused", {{"error", {{"code", -32000}, {"message", "no context"}}}}},
      {"thrown", {{"result", {{"exceptionDetails", {{"text", "Uncaught"}, {"lineNumber", 3}}}}}}},
  };
  for (const auto& r : replies) {
    FSession.Evaluate("1", [&](const TScriptException& e) { lines.push_back(e.LineNumber); });
    json reply = r.Reply;
    // Evaluate sends one request, and its reply is matched by this id; replies in the table carry
    // none.
    reply["id"] = Sent().front()["id"];
    Feed(reply);
  }
  // The line is handed on as the protocol gives it, counted from 0.
  EXPECT_EQ(lines, std::vector<int>{3});
}

}  // namespace
}  // namespace lv

namespace lv {
namespace {

// Only the browser's refusal of the text as a URL counts as an invalid URL; `done` follows any answer.
TEST_F(BrowserSession, ANavigationRefusedAsAnInvalidUrlIsReported) {
  AttachAsS();
  // Both error replies carry the same code, so only the message can tell an invalid URL from
  // another refusal. A load that fails later, such as on an unknown host name, is a result with an
  // "errorText" and does not count as invalid.
  const struct {
    const char* Name;
    json Reply;
    bool Invalid;
  } cases[] = {
      {"refused as invalid", {{"error", {{"code", -32000}, {"message", "Cannot navigate to invalid URL"}}}}, true},
      {"another error", {{"error", {{"code", -32000}, {"message", "No frame with given id found"}}}}, false},
      {"a failed load", {{"result", {{"frameId", "F"}, {"errorText", "net::ERR_NAME_NOT_RESOLVED"}}}}, false},
      {"a load", {{"result", {{"frameId", "F"}, {"loaderId", "L"}}}}, false},
  };
  for (const auto& c : cases) {
    int done = 0, invalid = 0;
    FSession.Navigate("x", [&] { ++done; }, [&] { ++invalid; });
    json reply = c.Reply;
    reply["id"] = Sent().front()["id"];
    Feed(reply);
    // Exactly one call for every kind of answer: a caller that waits for the end of the navigation
    // request must not hang after an error, nor go on twice after an invalid URL.
    EXPECT_EQ(done, 1) << c.Name;
    EXPECT_EQ(invalid, c.Invalid ? 1 : 0) << c.Name;
  }
}

// The line number appears twice, after CONSOLE and after the source. The text is cut before it is
// put in the line, so a text 5 bytes over the bound loses those 5 and gains the mark, while the
// closing quote and the source stay whole. An empty url leaves two spaces before the last number.
TEST(ConsoleLog, TheLogLineCarriesTheTextCutLikeTheConsoleLink) {
  const std::string longText(kMaxConsoleTextBytes + 5, 'z');
  EXPECT_EQ(ConsoleLogLine(TPageConsoleLine{0, "hi", "http://a/", 3}), "[CONSOLE(3)] \"hi\", source: http://a/ (3)\n");
  EXPECT_EQ(ConsoleLogLine(TPageConsoleLine{0, longText, "", 1}),
            "[CONSOLE(1)] \"" + std::string(kMaxConsoleTextBytes, 'z') + std::string(kCutMark) + "\", source:  (1)\n");
}

}  // namespace
}  // namespace lv
