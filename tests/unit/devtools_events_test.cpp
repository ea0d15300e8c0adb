// The browser's events read once into records: each handled event with the fields its handlers
// use, the defaults of a missing field, a field of the wrong type, and events nobody handles.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/cef/devtools/protocol_events.h"

namespace lv {

// GoogleTest finds this printer through the namespace of the argument's types, so it must stay
// directly in lv; moved into the unnamed namespace below, it would no longer be found and failures
// would print in the library's default form.
void PrintTo(const TProtocolEvent& event, std::ostream* out) {
  *out << "record #" << event.index();
  // The index only tells which alternative the variant holds. The fallback record also carries the
  // method and the reason of the refusal, so a failed comparison shows why decoding gave up.
  if (const auto* other = std::get_if<TOtherEvent>(&event)) *out << " (" << other->Method << ": " << other->Malformed << ")";
}

namespace {

using nlohmann::json;

// Each row decodes one method and compares the whole record. Fields no handler needs, such as
// errorCode or loaderId, are in the input to show that they change nothing. Some values are
// derived: a frame without parentId is the main frame, and unreachableUrl sets the error flag. The
// number 3 among the window features is dropped without spoiling the event. An exception joins its
// text with the first line of the description, so "Uncaught" and "Error: boom\n    at f" give
// "Uncaught Error: boom".
TEST(ProtocolEvents, EachHandledEventIsReadWithItsFields) {
  const struct {
    const char* Method;
    // A brace list becomes a JSON object only if each element is a pair starting with a string;
    // otherwise it is an array, as {"toolbar", 3, "background"} is. Keep that in mind when adding
    // rows.
    json Params;
    // The row's record converts to the variant here, so equality asks for the right alternative as
    // well as the right field values.
    TProtocolEvent Expected;
  } cases[] = {
      {"Target.targetCreated",
       {{"targetInfo", {{"targetId", "T"}, {"type", "page"}, {"subtype", "prerender"}, {"url", "http://x/"}}}},
       TTargetAnnounced{{"T", "page", "prerender", "http://x/"}, true}},
      {"Target.targetInfoChanged", {{"targetInfo", {{"targetId", "T"}, {"type", "page"}}}},
       TTargetAnnounced{{"T", "page", "", ""}, false}},
      {"Target.targetDestroyed", {{"targetId", "T"}}, TTargetDestroyed{"T"}},
      {"Target.targetCrashed", {{"targetId", "T"}, {"status", "crashed"}, {"errorCode", 11}},
       TTargetCrashed{"T", "crashed"}},
      {"Fetch.requestPaused", {{"requestId", "R"}, {"frameId", "F"}, {"request", {{"url", "http://x/"}}}},
       TRequestPaused{"R", "F"}},
      {"Fetch.authRequired", {{"requestId", "R"}}, TAuthRequired{"R"}},
      {"Target.attachedToTarget",
       {{"sessionId", "C"}, {"targetInfo", {{"targetId", "F"}, {"type", "iframe"}}}, {"waitingForDebugger", true}},
       TAttachedToTarget{"C", {"F", "iframe", "", ""}}},
      {"Target.detachedFromTarget", {{"sessionId", "C"}}, TDetachedFromTarget{"C"}},
      {"Inspector.targetCrashed", json::object(), TInspectorCrashed{}},
      {"Network.requestWillBeSent",
       {{"requestId", "R"}, {"frameId", "F"}, {"type", "Document"}, {"request", {{"url", "http://x/"}}}},
       TRequestWillBeSent{"R", "F", "Document", "http://x/"}},
      {"Network.responseReceived", {{"frameId", "F"}, {"type", "Document"}}, TResponseReceived{"F", "Document"}},
      {"Network.loadingFinished", {{"requestId", "R"}}, TLoadingFinished{"R"}},
      {"Network.loadingFailed", {{"requestId", "R"}, {"errorText", "net::ERR_FAILED"}, {"canceled", true}},
       TLoadingFailed{"R", "net::ERR_FAILED", true}},
      {"Page.frameNavigated", {{"frame", {{"id", "F"}, {"url", "http://x/"}}}},
       TFrameNavigated{"F", "http://x/", true, false, false}},
      {"Page.frameNavigated",
       {{"frame",
         {{"id", "F"}, {"parentId", "P"}, {"url", "chrome-error://chromewebdata/"}, {"unreachableUrl", "http://x/"}}}},
       TFrameNavigated{"F", "chrome-error://chromewebdata/", false, true, false}},
      {"Page.frameDetached", {{"frameId", "F"}, {"reason", "remove"}}, TFrameDetached{"F", "remove"}},
      {"Page.lifecycleEvent", {{"frameId", "F"}, {"name", "firstPaint"}, {"loaderId", "L"}},
       TLifecycleEvent{"F", "firstPaint"}},
      {"Page.javascriptDialogOpening", {{"type", "beforeunload"}, {"message", ""}}, TDialogOpening{"beforeunload"}},
      {"Page.javascriptDialogClosed", {{"result", false}}, TDialogClosed{}},
      {"Page.windowOpen",
       {{"url", "http://x/"}, {"userGesture", true}, {"windowFeatures", {"toolbar", 3, "background"}}},
       TWindowOpen{"http://x/", true, {"toolbar", "background"}}},
      {"FedCm.dialogShown", {{"dialogId", "D"}}, TFedCmDialogShown{"D"}},
      {"DeviceAccess.deviceRequestPrompted", {{"id", "D"}}, TDeviceRequestPrompted{"D"}},
      {"Console.messageAdded", {{"message", {{"level", "warning"}, {"text", "hm"}, {"url", "http://x/"}, {"line", 7}}}},
       TConsoleMessage{"warning", "hm", "http://x/", 7}},
      {"Runtime.exceptionThrown",
       {{"exceptionDetails",
         {{"text", "Uncaught"}, {"url", "http://x/a.js"}, {"lineNumber", 4},
          {"exception", {{"description", "Error: boom\n    at f"}}}}}},
       TExceptionThrown{"Uncaught Error: boom", "http://x/a.js", 4}},
      {"Runtime.bindingCalled",
       {{"name", kImeBindingName}, {"payload", R"({"from":1,"to":2,"bounds":[[5,6,7,8]]})"}},
       TImeBoundsReport{{1, 2}, {{5, 6, 7, 8}}}},
  };
  // EXPECT, not ASSERT, lets the remaining rows run after one fails.
  for (const auto& c : cases) EXPECT_EQ(DecodeProtocolEvent(c.Method, c.Params), c.Expected) << c.Method;
}

// An absent field is no error: text reads as "", flags as false, numbers as 0 and lists as empty.
// The exceptions are a console level of "log" and an exception text of "Uncaught". A commit
// without a frame counts as the main frame's, having no parent, and its last flag records that the
// frame itself was absent.
TEST(ProtocolEvents, AMissingFieldReadsAsTheHandlersAlwaysReadIt) {
  const struct {
    const char* Method;
    // The true in the targetCreated row comes from the method's name, not from a parameter, so it
    // holds with no parameters at all.
    TProtocolEvent Expected;
  } cases[] = {
      {"Target.targetCreated", TTargetAnnounced{{}, true}},
      {"Target.targetCrashed", TTargetCrashed{}},
      {"Target.attachedToTarget", TAttachedToTarget{}},
      {"Network.requestWillBeSent", TRequestWillBeSent{}},
      {"Network.loadingFailed", TLoadingFailed{"", "", false}},
      // The page's policies took a commit without a frame for the main frame's; the session
      // ignored it.
      {"Page.frameNavigated", TFrameNavigated{"", "", true, false, true}},
      {"Page.javascriptDialogOpening", TDialogOpening{""}},
      {"Page.windowOpen", TWindowOpen{"", false, {}}},
      {"Console.messageAdded", TConsoleMessage{"log", "", "", 0}},
      {"Runtime.exceptionThrown", TExceptionThrown{"Uncaught", "", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeProtocolEvent(c.Method, json::object()), c.Expected) << c.Method;
}

// Unlike a missing field, a present one of the wrong type rejects the whole event, even if its
// other fields are good, as with the text "hm" beside the line "7". Nothing is coerced: 1 is no
// flag, "7" is no number, and null counts as a wrong type rather than as absent. A number of the
// right type but out of range is still accepted: 1e308 becomes 1 << 30, or 1073741824, which fits
// a 32-bit int.
TEST(ProtocolEvents, AFieldOfTheWrongTypeMakesTheEventOneNobodyHandles) {
  const struct {
    const char* Method;
    // The bad value sits at the top level in some rows, as targetId holding an array, and inside a
    // nested object in others, as request.url holding 5.
    json Params;
  } cases[] = {
      {"Target.targetCreated", {{"targetInfo", "page"}}},
      {"Target.targetCreated", {{"targetInfo", {{"type", 1}}}}},
      {"Target.targetCrashed", {{"targetId", json::array()}}},
      {"Network.requestWillBeSent", {{"request", {{"url", 5}}}}},
      {"Network.loadingFailed", {{"canceled", 1}}},
      {"Page.frameNavigated", {{"frame", "F"}}},
      {"Page.frameNavigated", {{"frame", {{"url", nullptr}}}}},
      {"Page.javascriptDialogOpening", {{"type", 3}}},
      {"Page.windowOpen", {{"userGesture", "yes"}}},
      {"Console.messageAdded", {{"message", {{"text", "hm"}, {"line", "7"}}}}},
      {"Runtime.exceptionThrown", {{"exceptionDetails", {{"text", 1}}}}},
  };
  for (const auto& c : cases) {
    // The decoded event needs a name because the pointer taken from it below points into it.
    const auto event = DecodeProtocolEvent(c.Method, c.Params);
    const auto* other = std::get_if<TOtherEvent>(&event);
    // ASSERT, since the next checks dereference the pointer. It ends the whole test, so later rows
    // do not run after a failure here.
    ASSERT_NE(other, nullptr) << c.Method << " " << c.Params.dump();
    EXPECT_EQ(other->Method, c.Method);
    // Only the presence of a reason is checked, so its wording may change. An empty reason is
    // reserved for events that nobody handles.
    EXPECT_FALSE(other->Malformed.empty()) << c.Method << " " << c.Params.dump();
  }
  // Numbers far out of range are clamped, never converted with undefined behaviour.
  EXPECT_EQ(DecodeProtocolEvent("Console.messageAdded", {{"message", {{"line", 1e308}}}}),
            TProtocolEvent(TConsoleMessage{"log", "", "", 1 << 30}));
}

// An unknown method is not malformed: the name is kept, the reason stays empty and the parameters
// are dropped. Names are matched exactly, so "page.frameNavigated" with a small p is unknown
// although its frame would decode. A call of a foreign binding ends the same way, and its payload
// "{}" is not reported as a bad bounds report.
TEST(ProtocolEvents, EventsNobodyHandlesKeepOnlyTheirName) {
  for (const char* method : {"Network.dataReceived", "Runtime.consoleAPICalled", "", "page.frameNavigated"})
    EXPECT_EQ(DecodeProtocolEvent(method, {{"frame", {{"id", "F"}}}}), TProtocolEvent(TOtherEvent{method, ""}))
        << method;
  // Another binding's call is no composition report.
  EXPECT_EQ(DecodeProtocolEvent("Runtime.bindingCalled", {{"name", "other"}, {"payload", "{}"}}),
            TProtocolEvent(TOtherEvent{"Runtime.bindingCalled", ""}));
}

}  // namespace
}  // namespace lv
