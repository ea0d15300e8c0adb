#include "platform/cef/devtools/page_targets.h"

#include <algorithm>
#include <cstdio>

#include "platform/cef/devtools/page_refusals.h"
#include "platform/cef/devtools/protocol_mapping.h"
#include "platform/cef/devtools/protocol_names.h"
#include "platform/cef/devtools/url_schemes.h"

namespace lv {

namespace {

// Document requests that never finish (a frame removed mid-load) are forgotten beyond this.
constexpr size_t kMaxTrackedDocuments = 512;
// A Page.windowOpen or a click older than this has nothing to do with a target announced now.
constexpr int64_t kOpenerMemoryMs = 2000;

nlohmann::json AutoAttachParams() {
  // Every new frame and worker waits for us, so it carries the headers from its first request.
  return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

bool IsFrameType(const std::string& type) { return type == "page" || type == "iframe"; }

}  // namespace

void TPageTargets::EnableInterception() {
  // Auth challenges come to us as well, or the browser would ask the user for credentials.
  FConnection.Send(cdp::Fetch::kEnable,
                   {{"patterns", nlohmann::json::array({{{"urlPattern", "*"}}})}, {"handleAuthRequests", true}});
}

void TPageTargets::RefuseBrowserUi() {
  // Browser-wide, for every target and context: no download is ever written or shown.
  FConnection.Send(cdp::Browser::kSetDownloadBehavior, {{"behavior", "deny"}});
  // Each permission a page must ask for is refused at once, for every origin, as a user's "no"
  // would be. A name this browser does not know is refused by it; the others stand.
  for (const nlohmann::json& permission : DeniedPermissions())
    FConnection.Send(cdp::Browser::kSetPermission, {{"permission", permission}, {"setting", "denied"}});
}

void TPageTargets::PageAttached(const std::string& targetId, const std::string& sessionId) {
  FPageTargetId = targetId;
  FPageSession = sessionId;
  FSessions[sessionId] = TSession{targetId, "page", {}};
  SetUpSession(sessionId, "page", false);
}

void TPageTargets::SetUpSession(const std::string& sessionId, const std::string& type, bool resume) {
  // Sent in this order on one session, so all of it is in force before the target resumes.
  // No response bodies are kept for us: we never ask for them.
  FConnection.Send(cdp::Network::kEnable, {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}, {"maxPostDataSize", 0}},
                   sessionId);
  FConnection.Send(cdp::Network::kSetExtraHTTPHeaders, {{"headers", FHeaders}}, sessionId);
  if (resume && type == "iframe") {
    for (const char* domain : {cdp::Page::kEnable, cdp::Runtime::kEnable, cdp::Console::kEnable})
      FConnection.Send(domain, nlohmann::json::object(), sessionId);
  }
  if (IsFrameType(type)) {
    // Choosers and device prompts would be drawn by the browser, where no input of the host
    // reaches them: a file chooser is closed as the user would close it, a device prompt too.
    FConnection.Send(cdp::Page::kSetInterceptFileChooserDialog, {{"enabled", true}, {"cancel", true}}, sessionId);
    FConnection.Send(cdp::DeviceAccess::kEnable, nlohmann::json::object(), sessionId);
    FConnection.Send(cdp::Page::kAddScriptToEvaluateOnNewDocument, {{"source", RefusalScript()}, {"runImmediately", true}},
                     sessionId);
    // An identity request waits on the browser's account chooser, and a failed one is refused
    // only after a delay the browser draws at random; both are ended at once.
    FConnection.Send(cdp::FedCm::kEnable, {{"disableRejectionDelay", true}}, sessionId);
  }
  FConnection.Send(cdp::Target::kSetAutoAttach, AutoAttachParams(), sessionId);
  // A target left waiting would hang its renderer.
  if (resume) FConnection.Send(cdp::Runtime::kRunIfWaitingForDebugger, nlohmann::json::object(), sessionId);
}

void TPageTargets::SetExtraHeaders(const TCefHeaderList& headers) {
  FHeaders = ExtraHeadersObject(headers);
  for (const auto& [sessionId, session] : FSessions)
    FConnection.Send(cdp::Network::kSetExtraHTTPHeaders, {{"headers", FHeaders}}, sessionId);
}

void TPageTargets::LoadString(const std::string& html, const std::string& frameId, int64_t nowMs) {
  if (FPageSession.empty() || frameId.empty()) return;
  std::string url = HtmlDataUrl(html);
  if (const auto failed = FFailedFrames.find(frameId); failed != FFailedFrames.end()) {
    if (nowMs - failed->second.At < kErrorPageWaitMs) {
      failed->second.Url = std::move(url);
      WakeUpIn(failed->second.At + kErrorPageWaitMs - nowMs);
      return;
    }
    FFailedFrames.erase(failed);
  }
  SendLoad(frameId, url, nowMs, 1);
}

void TPageTargets::Tick(int64_t nowMs) {
  EndRendererHoldingUpTheLoad(nowMs);
  for (auto failed = FFailedFrames.begin(); failed != FFailedFrames.end();) {
    if (nowMs - failed->second.At < kErrorPageWaitMs) {
      ++failed;
      continue;
    }
    if (!failed->second.Url.empty()) SendLoad(failed->first, failed->second.Url, nowMs, 1);
    failed = FFailedFrames.erase(failed);
  }
  for (auto load = FFrameLoads.begin(); load != FFrameLoads.end();) {
    if (nowMs - load->second.SentAt < kLoadRetryMs) {
      ++load;
    } else if (load->second.Attempt >= kLoadAttempts) {
      std::fprintf(stderr, "lanternview: a page loaded into frame %s did not commit after %d attempts\n",
                   load->first.c_str(), kLoadAttempts);
      load = FFrameLoads.erase(load);
    } else {
      // Replaces the entry in place: the iterator stays valid.
      SendLoad(load->first, std::string(load->second.Url), nowMs, load->second.Attempt + 1);
      ++load;
    }
  }
}

void TPageTargets::WakeUpIn(int64_t milliseconds) {
  if (FWakeUp) FWakeUp(std::max<int64_t>(milliseconds, 0));
}

void TPageTargets::FrameCommitted(const TFrameNavigated& frame, int64_t nowMs) {
  const std::string& frameId = frame.FrameId;
  if (const auto load = FFrameLoads.find(frameId); load != FFrameLoads.end() && load->second.Url == frame.Url)
    FFrameLoads.erase(load);
  const auto failed = FFailedFrames.find(frameId);
  if (failed == FFailedFrames.end()) return;
  const std::string url = std::move(failed->second.Url);
  FFailedFrames.erase(failed);
  if (!url.empty()) SendLoad(frameId, url, nowMs, 1);
}

void TPageTargets::FrameRemoved(const std::string& frameId) {
  FFailedFrames.erase(frameId);
  FFrameLoads.erase(frameId);
}

void TPageTargets::SendLoad(const std::string& frameId, const std::string& url, int64_t nowMs, int attempt) {
  // The frame's own session when it is out of process, then the page's, then the other frames'.
  std::vector<std::string> sessions;
  for (const auto& [sessionId, session] : FSessions) {
    if (session.TargetId == frameId) sessions.push_back(sessionId);
  }
  if (std::find(sessions.begin(), sessions.end(), FPageSession) == sessions.end()) sessions.push_back(FPageSession);
  for (const auto& [sessionId, session] : FSessions) {
    if (session.Type == "iframe" && std::find(sessions.begin(), sessions.end(), sessionId) == sessions.end())
      sessions.push_back(sessionId);
  }
  std::reverse(sessions.begin(), sessions.end());
  const uint64_t generation = ++FLoadGeneration;
  FFrameLoads[frameId] = TFrameLoad{url, nowMs, attempt, generation};
  WakeUpIn(kLoadRetryMs);
  NavigateFrame(std::move(sessions), url, frameId, generation);
}

void TPageTargets::NavigateFrame(std::vector<std::string> sessions, std::string url, std::string frameId,
                                 uint64_t generation) {
  // `sessions` is tried from the back; a session that does not know the frame answers an error.
  while (!sessions.empty() && !FSessions.count(sessions.back())) sessions.pop_back();
  if (sessions.empty()) {
    // No session knows the frame: it is gone.
    if (const auto load = FFrameLoads.find(frameId); load != FFrameLoads.end() && load->second.Generation == generation)
      FFrameLoads.erase(load);
    return;
  }
  const std::string sessionId = sessions.back();
  sessions.pop_back();
  FConnection.Send(cdp::Page::kNavigate, {{"url", url}, {"frameId", frameId}}, sessionId,
                   [this, sessions = std::move(sessions), url, frameId, generation](
                       const nlohmann::json&, const nlohmann::json* error) mutable {
                     const auto load = FFrameLoads.find(frameId);
                     if (!error || load == FFrameLoads.end() || load->second.Generation != generation) return;
                     NavigateFrame(std::move(sessions), std::move(url), std::move(frameId), generation);
                   });
}

void TPageTargets::NoteClick(TCefMouseButtonType button, uint32_t eventFlags, int64_t nowMs) {
  FLastClick = std::make_pair(DispositionFromClick(button, eventFlags), nowMs);
}

bool TPageTargets::IsFrameSession(const std::string& sessionId) const {
  const auto session = FSessions.find(sessionId);
  return session != FSessions.end() && IsFrameType(session->second.Type);
}

void TPageTargets::OnEvent(const std::string& sessionId, const TProtocolEvent& event, int64_t nowMs) {
  const bool root = sessionId.empty();
  // Events of a session we never set up (another tab's, a detached one's) are not the page's.
  if (!root && !FSessions.count(sessionId)) return;
  std::visit(
      TOverloaded{
          // Root session
          [&](const TRequestPaused& e) {
            if (root) RequestPaused(e);
          },
          [&](const TAuthRequired& e) {
            // No credentials to give: the server's own 401 page is shown, as without a sign-in dialog.
            if (root)
              FConnection.Send(cdp::Fetch::kContinueWithAuth,
                               {{"requestId", e.RequestId}, {"authChallengeResponse", {{"response", "CancelAuth"}}}});
          },
          [&](const TTargetAnnounced& e) {
            if (root) TargetAnnounced(e.Info, nowMs);
          },
          [&](const TTargetCrashed& e) {
            if (root && !FPageTargetId.empty() && e.TargetId == FPageTargetId) PageCrashed(e.Status);
          },
          [&](const TTargetDestroyed& e) {
            if (!root) return;
            FForeign.erase(e.TargetId);
            FAllowed.erase(e.TargetId);
          },
          // Sessions of the page's targets
          [&](const TResponseReceived& e) {
            if (!root && sessionId == FPageSession) HostLoadResponded(e, nowMs);
          },
          [&](const TRequestWillBeSent& e) {
            if (root || e.Type != "Document") return;
            // A redirect comes under the same id: the document's URL is the last one asked for.
            if (FDocuments.emplace(e.RequestId, TDocument{}).second) FDocumentOrder.push_back(e.RequestId);
            FDocuments[e.RequestId] = TDocument{e.FrameId, e.Url};
            while (FDocumentOrder.size() > kMaxTrackedDocuments) {
              FDocuments.erase(FDocumentOrder.front());
              FDocumentOrder.pop_front();
            }
          },
          [&](const TLoadingFinished& e) {
            if (!root) FDocuments.erase(e.RequestId);
          },
          [&](const TLoadingFailed& e) {
            if (!root) DocumentFailed(e, nowMs);
          },
          [&](const TFrameNavigated& e) {
            if (root) return;
            if (sessionId == FPageSession && e.Main) {
              FPageUrl = e.Url;
              FCrashed = false;
              FHostLoad.reset();
            }
            FrameCommitted(e, nowMs);
          },
          [&](const TFrameDetached& e) {
            // A swap moves the frame to another process; only a removal ends it.
            if (!root && e.Reason == "remove") FrameRemoved(e.FrameId);
          },
          [&](const TAttachedToTarget& e) {
            if (root || e.SessionId.empty()) return;
            FSessions[e.SessionId] = TSession{e.Info.TargetId, e.Info.Type, sessionId};
            SetUpSession(e.SessionId, e.Info.Type, true);
          },
          [&](const TDetachedFromTarget& e) {
            if (!root) Detached(e.SessionId);
          },
          [&](const TInspectorCrashed&) {
            if (!root && sessionId == FPageSession) PageCrashed({});
          },
          [&](const TDialogOpening& e) {
            if (!root) AnswerDialog(sessionId, e, nowMs);
          },
          [&](const TFedCmDialogShown& e) {
            if (!root) FConnection.Send(cdp::FedCm::kDismissDialog, {{"dialogId", e.DialogId}}, sessionId);
          },
          [&](const TDeviceRequestPrompted& e) {
            if (!root) FConnection.Send(cdp::DeviceAccess::kCancelPrompt, {{"id", e.Id}}, sessionId);
          },
          [&](const TWindowOpen& e) {
            if (root) return;
            FWindowOpens.push_back({e.Url, e.UserGesture, e.Features, nowMs});
            while (FWindowOpens.size() > 16) FWindowOpens.pop_front();
          },
          [](const auto&) {},
      },
      event);
}

void TPageTargets::PageCrashed(const std::string& status) {
  // Told on the page's session and on the root one: once per dead renderer.
  if (FCrashed) return;
  FCrashed = true;
  // Nothing of the dead document commits any more: its pending loads and failures are over.
  FFrameLoads.clear();
  FFailedFrames.clear();
  FDocuments.clear();
  FDocumentOrder.clear();
  if (FHostLoad && FHostLoad->EndingRenderers) {
    // Ended by us: the host's load goes again, to fresh renderers.
    std::fprintf(stderr, "lanternview: the page kept opening dialogs and held up the next load; its renderers were ended\n");
    FLastPageDialogAt.reset();
    HostLoadSent(std::string(FHostLoad->Url), FHostLoad->SentAt);
    FConnection.Send(cdp::Page::kNavigate, {{"url", FHostLoad->Url}}, FPageSession);
    return;
  }
  // The root session's report names how it ended; the page session's names nothing.
  std::fprintf(stderr, "lanternview: the page's renderer process ended%s; its error page shows until the next load\n",
               status.empty() ? "" : (" (" + status + ")").c_str());
  // The next navigation starts a new renderer: our error page stands in for the browser's own.
  if (FClient) FClient->EngineLoadError(FPageTargetId, kRendererGoneCode, "RENDERER_GONE", FPageUrl);
}

void TPageTargets::AnswerDialog(const std::string& sessionId, const TDialogOpening& dialog, int64_t nowMs) {
  // Nobody could answer it: the host's input reaches the page, never the browser's own window,
  // and an open dialog stops the page for good. So it goes at once, as a view without a window
  // has none: alert returns, confirm is false, prompt is null, and leaving a page is allowed.
  FConnection.Send(cdp::Page::kHandleJavaScriptDialog, {{"accept", dialog.Type == "beforeunload"}},
                   sessionId);
  if (sessionId == FPageSession) FLastPageDialogAt = nowMs;
}

void TPageTargets::HostLoadSent(const std::string& url, int64_t nowMs) {
  FHostLoad = THostLoad{};
  FHostLoad->Url = url;
  FHostLoad->SentAt = nowMs;
}

void TPageTargets::HostLoadResponded(const TResponseReceived& response, int64_t nowMs) {
  if (!FHostLoad || FHostLoad->RespondedAt || response.Type != "Document" || response.FrameId != FPageTargetId)
    return;
  FHostLoad->RespondedAt = nowMs;
  WakeUpIn(kStuckLoadMs);
}

void TPageTargets::EndRendererHoldingUpTheLoad(int64_t nowMs) {
  if (!FHostLoad || !FHostLoad->RespondedAt || FHostLoad->EndingRenderers || !FEndProcess) return;
  if (nowMs - *FHostLoad->RespondedAt < kStuckLoadMs) return WakeUpIn(*FHostLoad->RespondedAt + kStuckLoadMs - nowMs);
  // The browser defers the commit while a dialog of the old document is open, and the answer to
  // a dialog opened just before the new document was ready can no longer be given: the page's
  // session has moved on to the new document ("Not attached to an active page"). The renderer
  // then waits for the answer and the commit for the renderer, for good. Nothing sent to the page
  // reaches it, and the browser names no process per page, so its renderers go: they only
  // served the page that is being left, and the load is sent again to fresh ones.
  if (!FLastPageDialogAt || *FLastPageDialogAt < FHostLoad->SentAt - kStuckLoadMs) return;
  FHostLoad->EndingRenderers = true;
  FConnection.Send(cdp::SystemInfo::kGetProcessInfo, nlohmann::json::object(), {},
                   [this](const nlohmann::json& result, const nlohmann::json* error) {
                     if (error || !FHostLoad || !FHostLoad->EndingRenderers) return;
                     for (const auto& process : result.value("processInfo", nlohmann::json::array()))
                       if (process.is_object() && process.value("type", "") == "renderer" && process.value("id", 0) > 0)
                         FEndProcess(process.value("id", 0));
                   });
}

void TPageTargets::Detached(const std::string& sessionId) {
  if (!FSessions.erase(sessionId)) return;
  std::vector<std::string> children;
  for (const auto& [id, session] : FSessions) {
    if (session.Parent == sessionId) children.push_back(id);
  }
  for (const auto& child : children) Detached(child);
}

void TPageTargets::DocumentFailed(const TLoadingFailed& failed, int64_t nowMs) {
  const auto found = FDocuments.find(failed.RequestId);
  if (found == FDocuments.end()) return;
  const TDocument document = found->second;
  FDocuments.erase(found);
  std::erase(FDocumentOrder, failed.RequestId);
  if (!FClient || document.FrameId.empty()) return;
  const std::string& text = failed.ErrorText;
  // A cancelled navigation (a newer one took its place, a download) is the engine's "aborted".
  const int code = failed.Canceled ? -3 : NetErrorCode(text);
  // Any other failure commits the engine's error page into the frame next.
  if (code == -3) {
    // Our own page, cancelled by our sending it again: nothing the client asked about.
    const auto load = FFrameLoads.find(document.FrameId);
    if (load != FFrameLoads.end() && load->second.Url == document.Url) return;
  } else {
    FFailedFrames[document.FrameId] = TFailedFrame{nowMs, {}};
  }
  FClient->EngineLoadError(document.FrameId, code, code == -3 && text.empty() ? "ERR_ABORTED" : NetErrorName(text),
                           document.Url);
}

void TPageTargets::TargetAnnounced(const TTargetInfo& info, int64_t nowMs) {
  const std::string& type = info.Type;
  const std::string& targetId = info.TargetId;
  if ((type != "page" && type != "app") || targetId.empty() || FPageTargetId.empty()) return;
  if (targetId == FPageTargetId || FForeign.count(targetId) || FAllowed.count(targetId)) return;
  // Prerendering and the like belong to our page; they are not new tabs.
  if (!info.Subtype.empty()) return;
  // A page of the browser's own (a new window's address-bar list) belongs to that window, which
  // is itself asked about; it is not a tab the page opened.
  if (IsBrowserPage(info.Url)) return;

  while (!FWindowOpens.empty() && nowMs - FWindowOpens.front().At > kOpenerMemoryMs) FWindowOpens.pop_front();
  std::optional<TCefWindowOpenDisposition> fromClick;
  if (FLastClick && nowMs - FLastClick->second <= kOpenerMemoryMs) fromClick = FLastClick->first;
  std::string url = info.Url;
  // A window the page opens is announced without a URL, after its Page.windowOpen; a tab the
  // browser opens for a click comes with its URL and without one. A window.open that the browser's
  // blocker stopped leaves a windowOpen behind that no target follows.
  auto open = FWindowOpens.end();
  if (url.empty()) {
    open = std::find_if(FWindowOpens.begin(), FWindowOpens.end(), [](const TOpenedWindow& o) { return o.UserGesture; });
    if (open == FWindowOpens.end()) open = FWindowOpens.begin();
  } else {
    open = std::find_if(FWindowOpens.begin(), FWindowOpens.end(), [&](const TOpenedWindow& o) { return o.Url == url; });
  }
  bool userGesture = fromClick.has_value();
  TCefWindowOpenDisposition disposition = WOD_NEW_FOREGROUND_TAB;
  if (open != FWindowOpens.end()) {
    url = open->Url;
    userGesture = open->UserGesture;
    disposition = DispositionOfWindowOpen(open->Features, userGesture ? fromClick : std::nullopt);
    FWindowOpens.erase(open);
  } else if (fromClick && *fromClick != WOD_CURRENT_TAB && *fromClick != WOD_SAVE_TO_DISK) {
    disposition = *fromClick;
  }
  FLastClick.reset();

  // Without a client nothing may open either.
  const bool cancel = !FClient || FClient->EngineBeforePopup(url, disposition, userGesture);
  if (!cancel) {
    FAllowed.insert(targetId);
    return;
  }
  FForeign.insert(targetId);
  FConnection.Send(cdp::Target::kCloseTarget, {{"targetId", targetId}});
}

void TPageTargets::RequestPaused(const TRequestPaused& request) {
  const std::string& requestId = request.RequestId;
  if (requestId.empty()) return;
  if (FForeign.count(request.FrameId)) {
    FConnection.Send(cdp::Fetch::kFailRequest, {{"requestId", requestId}, {"errorReason", "BlockedByClient"}});
  } else {
    FConnection.Send(cdp::Fetch::kContinueRequest, {{"requestId", requestId}});
  }
}

}  // namespace lv
