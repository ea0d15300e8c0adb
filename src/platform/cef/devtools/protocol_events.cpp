/*
 * Turns one DevTools event, given as a method name and JSON params, into a typed TProtocolEvent.
 * DecodeProtocolEvent finds the name in a table and runs that row's decoder, which pulls its
 * fields through a few strict readers. An absent field becomes a default, while a present one of
 * the wrong type throws; DecodeProtocolEvent catches that and hands back a TOtherEvent carrying
 * the reason. No state is kept between events, so each is decoded on its own.
 */
#include "platform/cef/devtools/protocol_events.h"

#include "platform/cef/devtools/protocol_mapping.h"
#include "platform/cef/devtools/protocol_names.h"

namespace lv {

namespace {

using nlohmann::json;

// A field whose type is not the protocol's: the event is dropped, as it always was.
struct TWrongType {
  // Points at the key passed to the reader, not a copy: keys must be string literals, which
  // outlive the unwinding.
  const char* Field;
};

// Only an absent key yields the fallback. An explicit JSON null is a present field that is no
// string, so it throws.
std::string Text(const json& object, const char* key, const char* fallback = "") {
  const auto field = object.find(key);
  if (field == object.end()) return fallback;
  if (!field->is_string()) throw TWrongType{key};
  return field->get<std::string>();
}

bool Flag(const json& object, const char* key) {
  const auto field = object.find(key);
  if (field == object.end()) return false;
  if (!field->is_boolean()) throw TWrongType{key};
  return field->get<bool>();
}

// Clamped as JsonInt does: a huge number cannot overflow the int, nor a line added to it.
int Number(const json& object, const char* key) {
  const auto field = object.find(key);
  if (field == object.end()) return 0;
  if (!field->is_number()) throw TWrongType{key};
  return JsonInt(object, key, 0);
}

// The result refers into the caller's params, or to the static empty object when the key is
// absent, so nested reads need no check: without "request", the URL read from it is simply empty.
// The static avoids returning a reference to a temporary.
const json& Object(const json& object, const char* key) {
  static const json kEmpty = json::object();
  const auto field = object.find(key);
  if (field == object.end()) return kEmpty;
  if (!field->is_object()) throw TWrongType{key};
  return *field;
}

TTargetInfo TargetInfo(const json& params) {
  const json& info = Object(params, "targetInfo");
  return {Text(info, "targetId"), Text(info, "type"), Text(info, "subtype"), Text(info, "url")};
}

// Creation and change share one event type; the flag is what tells them apart.
TProtocolEvent TargetCreated(const json& p) { return TTargetAnnounced{TargetInfo(p), true}; }
TProtocolEvent TargetInfoChanged(const json& p) { return TTargetAnnounced{TargetInfo(p), false}; }
TProtocolEvent TargetDestroyed(const json& p) { return TTargetDestroyed{Text(p, "targetId")}; }
TProtocolEvent TargetCrashed(const json& p) { return TTargetCrashed{Text(p, "targetId"), Text(p, "status")}; }
TProtocolEvent RequestPaused(const json& p) { return TRequestPaused{Text(p, "requestId"), Text(p, "frameId")}; }
TProtocolEvent AuthRequired(const json& p) { return TAuthRequired{Text(p, "requestId")}; }
TProtocolEvent AttachedToTarget(const json& p) { return TAttachedToTarget{Text(p, "sessionId"), TargetInfo(p)}; }
TProtocolEvent DetachedFromTarget(const json& p) { return TDetachedFromTarget{Text(p, "sessionId")}; }
TProtocolEvent InspectorCrashed(const json&) { return TInspectorCrashed{}; }

TProtocolEvent RequestWillBeSent(const json& p) {
  return TRequestWillBeSent{Text(p, "requestId"), Text(p, "frameId"), Text(p, "type"),
                            Text(Object(p, "request"), "url")};
}
TProtocolEvent ResponseReceived(const json& p) { return TResponseReceived{Text(p, "frameId"), Text(p, "type")}; }
TProtocolEvent LoadingFinished(const json& p) { return TLoadingFinished{Text(p, "requestId")}; }
TProtocolEvent LoadingFailed(const json& p) {
  return TLoadingFailed{Text(p, "requestId"), Text(p, "errorText"), Flag(p, "canceled")};
}

// A frame without parentId counts as the main frame, and unreachableUrl matters by its presence
// alone. When "frame" itself is missing, the id and URL are empty and the main-frame flag still
// comes out true, so the last flag has to be consulted before trusting the others.
TProtocolEvent FrameNavigated(const json& p) {
  const json& frame = Object(p, "frame");
  return TFrameNavigated{Text(frame, "id"), Text(frame, "url"), !frame.contains("parentId"),
                         frame.contains("unreachableUrl"), !p.contains("frame")};
}
TProtocolEvent FrameDetached(const json& p) { return TFrameDetached{Text(p, "frameId"), Text(p, "reason")}; }
TProtocolEvent LifecycleEvent(const json& p) { return TLifecycleEvent{Text(p, "frameId"), Text(p, "name")}; }
TProtocolEvent DialogOpening(const json& p) { return TDialogOpening{Text(p, "type")}; }
TProtocolEvent DialogClosed(const json&) { return TDialogClosed{}; }

TProtocolEvent WindowOpen(const json& p) {
  // The features are read as leniently as they always were: what is not a list of texts says nothing.
  TWindowOpen open{Text(p, "url"), Flag(p, "userGesture"), {}};
  // Entries are filtered one by one: ["popup", 3, "width=200"] keeps the two texts and the event
  // survives.
  if (const auto features = p.find("windowFeatures"); features != p.end() && features->is_array())
    for (const auto& feature : *features)
      if (feature.is_string()) open.Features.push_back(feature.get<std::string>());
  return open;
}

TProtocolEvent FedCmDialogShown(const json& p) { return TFedCmDialogShown{Text(p, "dialogId")}; }
TProtocolEvent DeviceRequestPrompted(const json& p) { return TDeviceRequestPrompted{Text(p, "id")}; }

TProtocolEvent MessageAdded(const json& p) {
  const json& message = Object(p, "message");
  return TConsoleMessage{Text(message, "level", "log"), Text(message, "text"), Text(message, "url"),
                         Number(message, "line")};
}
// The protocol counts lineNumber from 0 but a console message's line from 1; both are passed on
// unadjusted.
TProtocolEvent ExceptionThrown(const json& p) {
  const json& details = Object(p, "exceptionDetails");
  return TExceptionThrown{UncaughtExceptionText(details), Text(details, "url"), Number(details, "lineNumber")};
}
TProtocolEvent BindingCalled(const json& p) {
  // A binding call that yields no bounds report ends as a TOtherEvent with an empty reason, just
  // like a method not in the table.
  if (auto report = ImeBoundsFromBinding(p)) return std::move(*report);
  return TOtherEvent{cdp::Runtime::kBindingCalled, {}};
}

struct TDecoder {
  std::string_view Method;
  TProtocolEvent (*Decode)(const json& params);
};
// Scanned from the top, first match wins, so a method may have only one row. A new decoder has no
// effect until it is listed here.
constexpr TDecoder kDecoders[] = {
    {cdp::Target::kTargetCreated, TargetCreated},
    {cdp::Target::kTargetInfoChanged, TargetInfoChanged},
    {cdp::Target::kTargetDestroyed, TargetDestroyed},
    {cdp::Target::kTargetCrashed, TargetCrashed},
    {cdp::Target::kAttachedToTarget, AttachedToTarget},
    {cdp::Target::kDetachedFromTarget, DetachedFromTarget},
    {cdp::Fetch::kRequestPaused, RequestPaused},
    {cdp::Fetch::kAuthRequired, AuthRequired},
    {cdp::Inspector::kTargetCrashed, InspectorCrashed},
    {cdp::Network::kRequestWillBeSent, RequestWillBeSent},
    {cdp::Network::kResponseReceived, ResponseReceived},
    {cdp::Network::kLoadingFinished, LoadingFinished},
    {cdp::Network::kLoadingFailed, LoadingFailed},
    {cdp::Page::kFrameNavigated, FrameNavigated},
    {cdp::Page::kFrameDetached, FrameDetached},
    {cdp::Page::kLifecycleEvent, LifecycleEvent},
    {cdp::Page::kJavascriptDialogOpening, DialogOpening},
    {cdp::Page::kJavascriptDialogClosed, DialogClosed},
    {cdp::Page::kWindowOpen, WindowOpen},
    {cdp::FedCm::kDialogShown, FedCmDialogShown},
    {cdp::DeviceAccess::kDeviceRequestPrompted, DeviceRequestPrompted},
    {cdp::Console::kMessageAdded, MessageAdded},
    {cdp::Runtime::kExceptionThrown, ExceptionThrown},
    {cdp::Runtime::kBindingCalled, BindingCalled},
};

}  // namespace

TProtocolEvent DecodeProtocolEvent(std::string_view method, const nlohmann::json& params) {
  for (const TDecoder& decoder : kDecoders) {
    if (decoder.Method != method) continue;
    try {
      return decoder.Decode(params);
    } catch (const TWrongType& wrong) {
      // For example, a loading-finished event with {"requestId": 7} arrives here with Field
      // "requestId" and gives "requestId is of the wrong type".
      return TOtherEvent{std::string(method), std::string(wrong.Field) + " is of the wrong type"};
    } catch (const nlohmann::json::exception& e) {
      // Covers errors the JSON library itself raises while a decoder runs, so they too cost only
      // this event.
      return TOtherEvent{std::string(method), e.what()};
    }
  }
  // The empty reason separates a method without a decoder from one whose params were malformed.
  return TOtherEvent{std::string(method), {}};
}

}  // namespace lv
