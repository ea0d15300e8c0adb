#pragma once
// The browser's events that the engine handles, read once from their JSON into records with the
// fields the handlers use; every other event is a TOtherEvent. A field that is missing takes the
// value the protocol implies by leaving it out (an empty text, 0, false), as the handlers always
// read it; a field of another type than the protocol's makes the whole event a TOtherEvent that
// says why, and nobody acts on it.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cef/devtools/ime_protocol.h"

namespace lv {

struct TTargetInfo {
  std::string TargetId;
  std::string Type;
  std::string Subtype;
  std::string Url;
  friend bool operator==(const TTargetInfo&, const TTargetInfo&) = default;
};

// Root session
// Target.targetCreated (Created) or Target.targetInfoChanged.
struct TTargetAnnounced {
  TTargetInfo Info;
  bool Created = false;
  friend bool operator==(const TTargetAnnounced&, const TTargetAnnounced&) = default;
};
struct TTargetDestroyed {
  std::string TargetId;
  friend bool operator==(const TTargetDestroyed&, const TTargetDestroyed&) = default;
};
// Target.targetCrashed: a renderer of this target died.
struct TTargetCrashed {
  std::string TargetId;
  std::string Status;
  friend bool operator==(const TTargetCrashed&, const TTargetCrashed&) = default;
};
struct TRequestPaused {
  std::string RequestId;
  std::string FrameId;
  friend bool operator==(const TRequestPaused&, const TRequestPaused&) = default;
};
struct TAuthRequired {
  std::string RequestId;
  friend bool operator==(const TAuthRequired&, const TAuthRequired&) = default;
};

// Sessions of the page and the targets below it
struct TAttachedToTarget {
  std::string SessionId;
  TTargetInfo Info;
  friend bool operator==(const TAttachedToTarget&, const TAttachedToTarget&) = default;
};
struct TDetachedFromTarget {
  std::string SessionId;
  friend bool operator==(const TDetachedFromTarget&, const TDetachedFromTarget&) = default;
};
// Inspector.targetCrashed: the session's own renderer died.
struct TInspectorCrashed {
  friend bool operator==(const TInspectorCrashed&, const TInspectorCrashed&) = default;
};
struct TRequestWillBeSent {
  std::string RequestId;
  std::string FrameId;
  std::string Type;  // of the resource: "Document", "Script", ...
  std::string Url;
  friend bool operator==(const TRequestWillBeSent&, const TRequestWillBeSent&) = default;
};
struct TResponseReceived {
  std::string FrameId;
  std::string Type;
  friend bool operator==(const TResponseReceived&, const TResponseReceived&) = default;
};
struct TLoadingFinished {
  std::string RequestId;
  friend bool operator==(const TLoadingFinished&, const TLoadingFinished&) = default;
};
struct TLoadingFailed {
  std::string RequestId;
  std::string ErrorText;
  bool Canceled = false;
  friend bool operator==(const TLoadingFailed&, const TLoadingFailed&) = default;
};
// A document committed in a frame.
struct TFrameNavigated {
  std::string FrameId;
  std::string Url;
  bool Main = false;         // no parent frame
  bool Unreachable = false;  // the browser's error page for a document that failed
  bool NoFrame = false;      // the event carried no frame at all: read as a main frame without URL
  friend bool operator==(const TFrameNavigated&, const TFrameNavigated&) = default;
};
struct TFrameDetached {
  std::string FrameId;
  std::string Reason;  // "remove", or "swap" to another process
  friend bool operator==(const TFrameDetached&, const TFrameDetached&) = default;
};
struct TLifecycleEvent {
  std::string FrameId;
  std::string Name;
  friend bool operator==(const TLifecycleEvent&, const TLifecycleEvent&) = default;
};
struct TDialogOpening {
  std::string Type;  // alert, confirm, prompt, beforeunload
  friend bool operator==(const TDialogOpening&, const TDialogOpening&) = default;
};
struct TDialogClosed {
  friend bool operator==(const TDialogClosed&, const TDialogClosed&) = default;
};
struct TWindowOpen {
  std::string Url;
  bool UserGesture = false;
  std::vector<std::string> Features;
  friend bool operator==(const TWindowOpen&, const TWindowOpen&) = default;
};
struct TFedCmDialogShown {
  std::string DialogId;
  friend bool operator==(const TFedCmDialogShown&, const TFedCmDialogShown&) = default;
};
struct TDeviceRequestPrompted {
  std::string Id;
  friend bool operator==(const TDeviceRequestPrompted&, const TDeviceRequestPrompted&) = default;
};
struct TConsoleMessage {
  std::string Level;
  std::string Text;
  std::string Url;
  int Line = 0;  // 1-based
  friend bool operator==(const TConsoleMessage&, const TConsoleMessage&) = default;
};
// Runtime.exceptionThrown, with the engine's console line for it.
struct TExceptionThrown {
  std::string Text;
  std::string Url;
  int LineNumber = 0;  // 0-based
  friend bool operator==(const TExceptionThrown&, const TExceptionThrown&) = default;
};
// Runtime.bindingCalled of our composition-bounds binding, with a well-formed report, comes as the
// TImeBoundsReport itself; any other binding call is a TOtherEvent.

// Any other event, or one with a field of the wrong type (`Malformed` says which).
struct TOtherEvent {
  std::string Method;
  std::string Malformed;
  friend bool operator==(const TOtherEvent&, const TOtherEvent&) = default;
};

using TProtocolEvent =
    std::variant<TOtherEvent, TTargetAnnounced, TTargetDestroyed, TTargetCrashed, TRequestPaused, TAuthRequired,
                 TAttachedToTarget, TDetachedFromTarget, TInspectorCrashed, TRequestWillBeSent, TResponseReceived,
                 TLoadingFinished, TLoadingFailed, TFrameNavigated, TFrameDetached, TLifecycleEvent, TDialogOpening,
                 TDialogClosed, TWindowOpen, TFedCmDialogShown, TDeviceRequestPrompted, TConsoleMessage,
                 TExceptionThrown, TImeBoundsReport>;

// Throws nothing for whatever the params hold: a malformed event is a TOtherEvent.
TProtocolEvent DecodeProtocolEvent(std::string_view method, const nlohmann::json& params);

// std::visit with one lambda per record.
template <class... TCases>
struct TOverloaded : TCases... {
  using TCases::operator()...;
};
template <class... TCases>
TOverloaded(TCases...) -> TOverloaded<TCases...>;

}  // namespace lv
