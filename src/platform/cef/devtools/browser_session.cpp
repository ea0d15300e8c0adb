/*
 * Turns engine requests into DevTools protocol commands and the protocol's messages back into
 * typed events and plain values. Commands go out through one connection, addressed either to the
 * browser itself (empty session id) or to the page session that AttachToPage stores, so page
 * commands belong after a successful attach. Incoming messages are decoded once, shown to the page
 * targets, used to track whether the browser's own page covers ours, and finally reduced to the
 * few events the engine's handler receives. Replies come back through callbacks, which several
 * methods run on failure as well as on success. The free functions hold the conversions that need
 * no session state.
 */
#include "platform/cef/devtools/browser_session.h"

#include <cstdio>

#include "platform/cef/devtools/protocol_mapping.h"
#include "platform/cef/devtools/protocol_names.h"
#include "platform/process/posix_basics.h"
#include "platform/text/text_cut.h"

namespace lv {

// The two sources are disjoint: the browser's session can yield only a new page target, and other
// sessions yield only console lines, dialogs and composition bounds. Records outside those groups
// fall through to the generic overload and give none.
std::optional<TBrowserEvent> BrowserEventOf(bool fromBrowser, const TProtocolEvent& event) {
  using TResult = std::optional<TBrowserEvent>;
  if (fromBrowser) {
    const auto* announced = std::get_if<TTargetAnnounced>(&event);
    // An announcement without Created set concerns a target already known, and passing it on would
    // report the same window again.
    if (!announced || !announced->Created) return std::nullopt;
    if (announced->Info.Type != "page" && announced->Info.Type != "app") return std::nullopt;
    return TPageTargetCreated{announced->Info.TargetId};
  }
  return std::visit(
      TOverloaded{
          [](const TConsoleMessage& m) -> TResult {
            return TPageConsoleLine{ConsoleLevelSeverity(m.Level), m.Text, m.Url, m.Line};
          },
          [](const TExceptionThrown& e) -> TResult {
            return TPageConsoleLine{LOGSEVERITY_ERROR, e.Text, e.Url, e.LineNumber + 1};
          },
          [](const TDialogOpening&) -> TResult { return TDialogShown{true}; },
          [](const TDialogClosed&) -> TResult { return TDialogShown{false}; },
          [](const TImeBoundsReport& report) -> TResult { return report; },
          [](const auto&) -> TResult { return std::nullopt; },
      },
      event);
}

// A script that throws still gets a successful reply, so the exception is recognised by the
// exceptionDetails member and not by a protocol error. The line number stays 0-based here, and 0
// also stands for a missing one.
std::optional<TScriptException> ScriptExceptionOf(const nlohmann::json& evaluateResult) {
  const auto details = evaluateResult.find("exceptionDetails");
  if (details == evaluateResult.end()) return std::nullopt;
  return TScriptException{UncaughtExceptionText(*details), details->value("lineNumber", 0)};
}

std::string SessionCookieFileText(const nlohmann::json& getCookiesResult) {
  return SessionCookiesToKeep(getCookiesResult.value("cookies", nlohmann::json::array())).dump();
}

std::optional<nlohmann::json> CookieRestoreParams(const std::string& fileText) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an array.
  // The one test below therefore covers an empty file, broken JSON, another JSON type and an empty
  // list.
  auto cookies = nlohmann::json::parse(fileText, nullptr, false);
  if (!cookies.is_array() || cookies.empty()) return std::nullopt;
  return nlohmann::json{{"cookies", std::move(cookies)}};
}

void TBrowserSession::SetEventHandler(std::function<IEngineClient*()> policyClient,
                                      std::function<void(const TBrowserEvent&)> handler) {
  // The client is stored as a function and asked again at each event, so a client that changes or
  // goes away later is noticed. Either callback may be empty. The connection's handler captures
  // this session, which must still exist whenever the connection delivers an event.
  FPolicyClient = std::move(policyClient);
  FOnEvent = std::move(handler);
  FConnection.SetEventHandler([this](const std::string& sessionId, const std::string& method,
                                     const nlohmann::json& params) { OnEvent(sessionId, method, params); });
}

namespace {

std::string FrameUrl(const nlohmann::json& frame) {
  const auto url = frame.find("url");
  return url != frame.end() && url->is_string() ? url->get<std::string>() : std::string();
}

}  // namespace

void TBrowserSession::OnEvent(const std::string& sessionId, const std::string& method, const nlohmann::json& params) {
  // Read once, here: the policies and the engine's own reactions share the record.
  const TProtocolEvent event = DecodeProtocolEvent(method, params);
  if (const auto* other = std::get_if<TOtherEvent>(&event); other && !other->Malformed.empty()) {
    std::fprintf(stderr, "lanternview: a DevTools message was dropped: %s: %s\n", method.c_str(),
                 other->Malformed.c_str());
    // A malformed message stops here, before the targets or the cover stage can change on
    // half-read data.
    return;
  }
  FTargets.SetClient(FPolicyClient ? FPolicyClient() : nullptr);
  // Taken before the targets see the event, so the comparison after it finds the change from not
  // failed to failed. Further events while the main frame stays failed do not report Covered
  // again.
  const bool mainFailed = FTargets.MainFrameFailed();
  FTargets.OnEvent(sessionId, event, SteadyNowMs());
  if (!mainFailed && FTargets.MainFrameFailed()) Cover(TPageCovered::Covered);
  // Before the attach FPageSession is empty, and so is the session id of browser events; without
  // the first test those would pass as the page's.
  if (!sessionId.empty() && sessionId == FPageSession) {
    std::visit(TOverloaded{
                   [&](const TFrameNavigated& frame) {
                     if (frame.NoFrame || !frame.Main) return;
                     // Waiters are released by any main-frame commit with a matching URL, whatever
                     // the cover stage, and before a Replaced event goes out.
                     PageShows(frame.Url);
                     // The browser's own error page commits as well; it is what stays covered.
                     if (FCover == TPageCovered::Covered && !frame.Unreachable && !frame.Url.starts_with("chrome-error:"))
                       Cover(TPageCovered::Replaced);
                   },
                   [&](const TInspectorCrashed&) { Cover(TPageCovered::Covered); },
                   [&](const TLifecycleEvent& lifecycle) {
                     // The stages advance in order: Covered, then Replaced at a commit, then
                     // Painted. A first paint that arrives while still Covered is ignored, because
                     // it may belong to the browser's own page. The frame id must equal the page's
                     // target id, so a subframe's paint does not end the hold.
                     if (FCover == TPageCovered::Replaced && lifecycle.Name == "firstPaint" &&
                         lifecycle.FrameId == FPageTargetId)
                       Cover(TPageCovered::Painted);
                   },
                   [](const auto&) {},
               },
               event);
  }
  // Only the page's own frames speak for the page; a worker's or another tab's session does not.
  const bool fromBrowser = sessionId.empty();
  if (!fromBrowser && !FTargets.IsFrameSession(sessionId)) return;
  // Reached after any cover change above, so the handler hears of the new stage before the event
  // itself.
  if (auto engineEvent = BrowserEventOf(fromBrowser, event); engineEvent && FOnEvent) FOnEvent(*engineEvent);
}

void TBrowserSession::Cover(TPageCovered::TStage stage) {
  // Stored before the handler runs, and also when there is none, so the sequence keeps its place
  // without a listener.
  FCover = stage;
  if (FOnEvent) FOnEvent(TPageCovered{stage});
}

void TBrowserSession::DiscoverTargets(TDone done) {
  // The reply's error is not examined: done means the browser answered, not that discovery is on.
  FConnection.Send(cdp::Target::kSetDiscoverTargets, {{"discover", true}}, {},
                   [done = std::move(done)](const nlohmann::json&, const nlohmann::json*) { done(); });
}

void TBrowserSession::AttachToPage(const std::string& targetId, std::function<void(const std::string* error)> then) {
  FConnection.Send(cdp::Target::kAttachToTarget, {{"targetId", targetId}, {"flatten", true}}, {},
                   [this, targetId, then = std::move(then)](const nlohmann::json& result, const nlohmann::json* error) {
                     if (error) {
                       const std::string text = error->dump();
                       // The pointer refers to a local string and is valid only during this call;
                       // a callback that needs the text later must copy it.
                       then(&text);
                       return;
                     }
                     // Both ids are set before the commands below, which are addressed with the
                     // session id.
                     FPageSession = result.value("sessionId", "");
                     FPageTargetId = targetId;
                     // Console.messageAdded (not Runtime.consoleAPICalled) carries the engine's own
                     // console line; Runtime is enabled for uncaught exceptions.
                     // Inspector tells of the renderer's death.
                     for (const char* domain : {cdp::Page::kEnable, cdp::Runtime::kEnable, cdp::Console::kEnable, cdp::Inspector::kEnable})
                       FConnection.Send(domain, nlohmann::json::object(), FPageSession);
                     for (auto& [method, params] : ImeReportingCommands()) FConnection.Send(method, params, FPageSession);
                     // The first paint of a document after a dead renderer ends the hold on frames.
                     FConnection.Send(cdp::Page::kSetLifecycleEventsEnabled, {{"enabled", true}}, FPageSession);
                     FTargets.PageAttached(targetId, FPageSession);
                     // Runs once the setup commands are sent, without waiting for their replies.
                     // Commands sent from the callback therefore follow the setup on the
                     // connection.
                     then(nullptr);
                   });
}

void TBrowserSession::CloseBrowser() { FConnection.Send(cdp::Browser::kClose, nlohmann::json::object()); }

void TBrowserSession::GetWindowForTarget(const std::string& targetId, std::function<void(std::optional<int>)> then) {
  FConnection.Send(cdp::Browser::kGetWindowForTarget, {{"targetId", targetId}}, {},
                   [then = std::move(then)](const nlohmann::json& result, const nlohmann::json* error) {
                     // None means the browser reported an error; a reply that lacks the id gives 0
                     // instead.
                     then(error ? std::nullopt : std::optional<int>(result.value("windowId", 0)));
                   });
}

void TBrowserSession::SetWindowSize(int windowId, int width, int height, TDone done) {
  FConnection.Send(cdp::Browser::kSetWindowBounds,
                   {{"windowId", windowId}, {"bounds", {{"width", width}, {"height", height}}}}, {},
                   [done = std::move(done)](const nlohmann::json&, const nlohmann::json*) { done(); });
}

void TBrowserSession::GetSessionCookies(std::function<void(const std::string& fileText)> save, TDone done) {
  FConnection.Send(cdp::Storage::kGetCookies, nlohmann::json::object(), {},
                   [save = std::move(save), done = std::move(done)](const nlohmann::json& result,
                                                                    const nlohmann::json* error) {
                     // On an error save is skipped, so the caller is not handed an empty cookie
                     // list in place of a real answer.
                     if (!error) save(SessionCookieFileText(result));
                     done();
                   });
}

bool TBrowserSession::RestoreCookies(const std::string& fileText, TDone done) {
  auto params = CookieRestoreParams(fileText);
  // On false the callback is dropped without being called, so the caller must carry on by itself.
  if (!params) return false;
  FConnection.Send(cdp::Storage::kSetCookies, std::move(*params), {},
                   [done = std::move(done)](const nlohmann::json&, const nlohmann::json*) { done(); });
  return true;
}

std::string ConsoleLogLine(const TPageConsoleLine& line) {
  const std::string number = std::to_string(line.Line);
  return "[CONSOLE(" + number + ")] \"" + CutText(line.Text, kMaxConsoleTextBytes) + "\", source: " + line.Url + " (" +
         number + ")\n";
}

bool IsInvalidUrlRefusal(const nlohmann::json& error) {
  // The browser's words for a text that does not parse as a URL ("Cannot navigate to invalid URL").
  const auto message = error.find("message");
  return message != error.end() && message->is_string() &&
         message->get<std::string>().find("invalid URL") != std::string::npos;
}

void TBrowserSession::Navigate(const std::string& url, TDone done, TDone invalid) {
  TDevToolsConnection::TReplyHandler onReply;
  // With neither callback an empty reply handler is passed on. With both, invalid runs before
  // done, so done can rely on the refusal having been handled.
  if (done || invalid)
    onReply = [done = std::move(done), invalid = std::move(invalid)](const nlohmann::json&,
                                                                      const nlohmann::json* error) {
      if (error && invalid && IsInvalidUrlRefusal(*error)) invalid();
      if (done) done();
    };
  // The targets are told first, so they know of the host's load before any event it causes can
  // arrive.
  FTargets.HostLoadSent(url, SteadyNowMs());
  FConnection.Send(cdp::Page::kNavigate, {{"url", url}}, FPageSession, std::move(onReply));
}

void TBrowserSession::WhenPageAt(const std::string& url, TDone done) {
  // Registered before the question is sent, so either the answer or a commit event can release it.
  // Whichever comes first removes the entry, which keeps the callback to a single call. If the
  // query fails, the entry goes on waiting for a commit.
  FPageUrlWaiters.emplace_back(url, std::move(done));
  // Asked after Page.enable went out: a commit after this answer comes as an event.
  FConnection.Send(cdp::Page::kGetFrameTree, nlohmann::json::object(), FPageSession,
                   [this](const nlohmann::json& result, const nlohmann::json* error) {
                     if (error) return;
                     const auto tree = result.find("frameTree");
                     if (tree == result.end() || !tree->is_object()) return;
                     const auto frame = tree->find("frame");
                     if (frame != tree->end() && frame->is_object()) PageShows(FrameUrl(*frame));
                   });
}

void TBrowserSession::PageShows(const std::string& url) {
  std::vector<TDone> ready;
  for (auto it = FPageUrlWaiters.begin(); it != FPageUrlWaiters.end();) {
    // The comparison is exact text, so the caller must give the URL in the form the browser
    // reports it. Several waiters for one URL are released together, in the order they registered.
    if (it->first == url) {
      ready.push_back(std::move(it->second));
      it = FPageUrlWaiters.erase(it);
    } else {
      ++it;
    }
  }
  // Callbacks run only after the scan, since one of them may call WhenPageAt and grow the list,
  // which would invalidate the iterator.
  for (TDone& done : ready)
    if (done) done();
}

void TBrowserSession::Evaluate(const std::string& expression,
                               std::function<void(const TScriptException&)> onException) {
  FConnection.Send(cdp::Runtime::kEvaluate, {{"expression", expression}}, FPageSession,
                   [onException = std::move(onException)](const nlohmann::json& result, const nlohmann::json* error) {
                     // A command that failed as such is dropped silently; onException hears only
                     // of exceptions raised by the script. It is called without a check, so it
                     // must not be empty.
                     if (error) return;
                     if (const auto exception = ScriptExceptionOf(result)) onException(*exception);
                   });
}

void TBrowserSession::SetBackgroundColor(uint32_t color) {
  // Colour channels are sent as 0 to 255 but alpha as a fraction: 0x80FF4000 becomes r 255, g 64,
  // b 0 and a 128/255, about 0.5.
  FConnection.Send(cdp::Emulation::kSetDefaultBackgroundColorOverride,
                   {{"color",
                     {{"r", (color >> 16) & 0xFF},
                      {"g", (color >> 8) & 0xFF},
                      {"b", color & 0xFF},
                      {"a", static_cast<double>((color >> 24) & 0xFF) / 255.0}}}},
                   FPageSession);
}

void TBrowserSession::SetFocusEmulation(bool enabled, TDone done) {
  TDevToolsConnection::TReplyHandler onReply;
  if (done) onReply = [done = std::move(done)](const nlohmann::json&, const nlohmann::json*) { done(); };
  FConnection.Send(cdp::Emulation::kSetFocusEmulationEnabled, {{"enabled", enabled}}, FPageSession, std::move(onReply));
}

void TBrowserSession::MouseClick(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                 int clickCount) {
  FConnection.Send(cdp::Input::kDispatchMouseEvent, MouseClickParams(event, button, mouseUp, clickCount), FPageSession);
}

void TBrowserSession::MouseMove(const TCefMouseEvent& event, bool mouseLeave) {
  FConnection.Send(cdp::Input::kDispatchMouseEvent, MouseMoveParams(event, mouseLeave), FPageSession);
}

void TBrowserSession::MouseWheel(const TCefMouseEvent& event, int deltaX, int deltaY) {
  FConnection.Send(cdp::Input::kDispatchMouseEvent, MouseWheelParams(event, deltaX, deltaY), FPageSession);
}

void TBrowserSession::Key(const TCefKeyEvent& event, const std::string& text) {
  FConnection.Send(cdp::Input::kDispatchKeyEvent, KeyEventParams(event, text), FPageSession);
}

void TBrowserSession::ImeSetComposition(const std::string& text, const TCefRange& replacementRange,
                                        const TCefRange& selectionRange) {
  FConnection.Send(cdp::Input::kImeSetComposition, ImeSetCompositionParams(text, replacementRange, selectionRange),
                   FPageSession);
}

void TBrowserSession::ImeCommit(const std::string& text, const TCefRange& replacementRange) {
  // A commit may take more than one command; they are sent in the order the list gives them,
  // without waiting for replies in between.
  for (auto& [method, params] : ImeCommitCommands(text, replacementRange)) FConnection.Send(method, params, FPageSession);
}

void TBrowserSession::ImeCancel() {
  auto [method, params] = ImeCancelCommand();
  FConnection.Send(method, params, FPageSession);
}

}  // namespace lv
