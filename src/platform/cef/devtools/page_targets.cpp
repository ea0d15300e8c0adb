#include "platform/cef/devtools/page_targets.h"

#include <algorithm>
#include <cstdio>

#include "platform/cef/devtools/protocol_mapping.h"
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

// What a page may ask the user for and gets refused; things granted without asking stay as they are.
std::vector<nlohmann::json> DeniedPermissions() {
  std::vector<nlohmann::json> list;
  for (const char* name :
       {"geolocation", "notifications", "midi", "clipboard-read", "window-management", "local-fonts",
        "display-capture", "camera", "microphone", "idle-detection", "storage-access", "top-level-storage-access",
        "keyboard-lock", "pointer-lock", "speaker-selection", "captured-surface-control"})
    list.push_back({{"name", name}});
  list.push_back({{"name", "midi"}, {"sysex", true}});
  return list;
}

// The last resort, for what the browser lets through however it is set: screen sharing and a
// payment sheet shade the page for a few frames before their refusal, a security key's request
// shades it until a key answers, pointer lock is granted,
// and a window move or resize that the X side refuses is first laid out at the asked size (the
// page sees resize events there and back). Each is refused here, in every frame before its own
// scripts run, as a user's "no" or a window manager's refusal would. The originals are kept
// nowhere a page could reach them.
// A navigation to a scheme that is not the engine's own is stopped by the browser's URL filters
// before any program is looked for, but then the frame shows the browser's "blocked" page in
// place of the page. So the page's own ways there are cancelled first, and the page stays: the
// navigate event (any navigation of a frame by itself or by a same-origin document), links and
// forms (a document of an opaque origin has no navigate events) and window.open.
std::string RefusalScript() {
  return std::string(R"((() => {
  const refuse = (proto, name, refusal) => {
    if (!proto || typeof proto[name] !== 'function') return;
    const replacement = {[name]() { return refusal.call(this, ...arguments); }}[name];
    Object.defineProperty(proto, name, {value: replacement, writable: true, enumerable: true, configurable: true});
  };
  const no = (name, message) => Promise.reject(new DOMException(message, name));
  if (self.MediaDevices) refuse(MediaDevices.prototype, 'getDisplayMedia', () => no('NotAllowedError', 'Permission denied'));
  if (self.PaymentRequest) refuse(PaymentRequest.prototype, 'show', () => no('NotSupportedError', 'Payment method not supported'));
  if (self.Element) refuse(Element.prototype, 'requestPointerLock', function () {
    const document = this.ownerDocument;
    setTimeout(() => document.dispatchEvent(new Event('pointerlockerror')));
    return no('NotAllowedError', 'Pointer lock denied');
  });
  for (const name of ['moveTo', 'moveBy', 'resizeTo', 'resizeBy']) refuse(self, name, () => undefined);
  if (self.Navigator) refuse(Navigator.prototype, 'registerProtocolHandler', () => undefined);
  // A security key's request shades the page and asks in the page's own window until a key answers.
  if (self.CredentialsContainer) for (const name of ['create', 'get']) {
    const original = CredentialsContainer.prototype[name];
    refuse(CredentialsContainer.prototype, name, function (options) {
      if (options && options.publicKey) return no('NotAllowedError', 'The operation either timed out or was not allowed.');
      return original.call(this, ...arguments);
    });
  }
  const own = new Set()") + OwnProtocolsScript() + R"();
  const URL = self.URL, has = Set.prototype.has, protocolOf = Object.getOwnPropertyDescriptor(URL.prototype, 'protocol').get;
  const foreign = (url, base) => {
    try { return !has.call(own, protocolOf.call(new URL(url, base))); } catch (e) { return false; }
  };
  if (self.navigation) self.navigation.addEventListener('navigate', e => {
    if (e.cancelable && foreign(e.destination.url)) e.preventDefault();
  });
  if (!self.document) return;
  const linkOf = e => e.composedPath().find(n => (n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement) && n.hasAttribute('href'));
  for (const type of ['click', 'auxclick']) self.addEventListener(type, e => {
    const link = linkOf(e);
    if (link && foreign(link.href)) e.preventDefault();
  }, true);
  // Read through the prototype: a form's own field named "action" hides the property.
  const formAction = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, 'action').get;
  const actionOf = (form, submitter) =>
    (submitter && submitter.hasAttribute('formaction')) ? submitter.formAction : formAction.call(form);
  self.addEventListener('submit', e => { if (foreign(actionOf(e.target, e.submitter))) e.preventDefault(); }, true);
  const submit = HTMLFormElement.prototype.submit;
  refuse(HTMLFormElement.prototype, 'submit', function () {
    if (!foreign(formAction.call(this))) return submit.call(this);
  });
  const open = self.open;
  refuse(self, 'open', function (url, ...rest) {
    if (url !== undefined && foreign(String(url), self.document.baseURI)) return null;
    return open.call(this, url, ...rest);
  });
})();)";
}

}  // namespace

void TPageTargets::EnableInterception() {
  // Auth challenges come to us as well, or the browser would ask the user for credentials.
  FConnection.Send("Fetch.enable",
                   {{"patterns", nlohmann::json::array({{{"urlPattern", "*"}}})}, {"handleAuthRequests", true}});
}

void TPageTargets::RefuseBrowserUi() {
  // Browser-wide, for every target and context: no download is ever written or shown.
  FConnection.Send("Browser.setDownloadBehavior", {{"behavior", "deny"}});
  // Each permission a page must ask for is refused at once, for every origin, as a user's "no"
  // would be. A name this browser does not know is refused by it; the others stand.
  for (const nlohmann::json& permission : DeniedPermissions())
    FConnection.Send("Browser.setPermission", {{"permission", permission}, {"setting", "denied"}});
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
  FConnection.Send("Network.enable", {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}, {"maxPostDataSize", 0}},
                   sessionId);
  FConnection.Send("Network.setExtraHTTPHeaders", {{"headers", FHeaders}}, sessionId);
  if (resume && type == "iframe") {
    for (const char* domain : {"Page.enable", "Runtime.enable", "Console.enable"})
      FConnection.Send(domain, nlohmann::json::object(), sessionId);
  }
  if (IsFrameType(type)) {
    // Choosers and device prompts would be drawn by the browser, where no input of the host
    // reaches them: a file chooser is closed as the user would close it, a device prompt too.
    FConnection.Send("Page.setInterceptFileChooserDialog", {{"enabled", true}, {"cancel", true}}, sessionId);
    FConnection.Send("DeviceAccess.enable", nlohmann::json::object(), sessionId);
    FConnection.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", RefusalScript()}, {"runImmediately", true}},
                     sessionId);
    // An identity request waits on the browser's account chooser, and a failed one is refused
    // only after a delay the browser draws at random; both are ended at once.
    FConnection.Send("FedCm.enable", {{"disableRejectionDelay", true}}, sessionId);
  }
  FConnection.Send("Target.setAutoAttach", AutoAttachParams(), sessionId);
  // A target left waiting would hang its renderer.
  if (resume) FConnection.Send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), sessionId);
}

void TPageTargets::SetExtraHeaders(const TCefHeaderList& headers) {
  FHeaders = ExtraHeadersObject(headers);
  for (const auto& [sessionId, session] : FSessions)
    FConnection.Send("Network.setExtraHTTPHeaders", {{"headers", FHeaders}}, sessionId);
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

void TPageTargets::FrameCommitted(const nlohmann::json& frame, int64_t nowMs) {
  const std::string frameId = frame.value("id", "");
  if (const auto load = FFrameLoads.find(frameId); load != FFrameLoads.end() && load->second.Url == frame.value("url", ""))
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
  FConnection.Send("Page.navigate", {{"url", url}, {"frameId", frameId}}, sessionId,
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

void TPageTargets::OnEvent(const std::string& sessionId, const std::string& method, const nlohmann::json& params,
                           int64_t nowMs) {
  if (sessionId.empty()) {
    if (method == "Fetch.requestPaused") {
      RequestPaused(params);
    } else if (method == "Fetch.authRequired") {
      // No credentials to give: the server's own 401 page is shown, as without a sign-in dialog.
      FConnection.Send("Fetch.continueWithAuth", {{"requestId", params.value("requestId", "")},
                                                  {"authChallengeResponse", {{"response", "CancelAuth"}}}});
    } else if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
      TargetAnnounced(params.value("targetInfo", nlohmann::json::object()), nowMs);
    } else if (method == "Target.targetCrashed") {
      if (!FPageTargetId.empty() && params.value("targetId", "") == FPageTargetId) PageCrashed(params);
    } else if (method == "Target.targetDestroyed") {
      const std::string targetId = params.value("targetId", "");
      FForeign.erase(targetId);
      FAllowed.erase(targetId);
    }
    return;
  }
  if (!FSessions.count(sessionId)) return;
  if (method == "Network.responseReceived") {
    if (sessionId == FPageSession) HostLoadResponded(params, nowMs);
  } else if (method == "Network.requestWillBeSent") {
    if (params.value("type", "") != "Document") return;
    const std::string requestId = params.value("requestId", "");
    const auto& request = params.value("request", nlohmann::json::object());
    // A redirect comes under the same id: the document's URL is the last one asked for.
    if (FDocuments.emplace(requestId, TDocument{}).second) FDocumentOrder.push_back(requestId);
    FDocuments[requestId] = TDocument{params.value("frameId", ""), request.value("url", "")};
    while (FDocumentOrder.size() > kMaxTrackedDocuments) {
      FDocuments.erase(FDocumentOrder.front());
      FDocumentOrder.pop_front();
    }
  } else if (method == "Network.loadingFinished") {
    FDocuments.erase(params.value("requestId", ""));
  } else if (method == "Network.loadingFailed") {
    DocumentFailed(params, nowMs);
  } else if (method == "Page.frameNavigated") {
    if (const auto& frame = params.value("frame", nlohmann::json::object());
        sessionId == FPageSession && !frame.contains("parentId")) {
      FPageUrl = frame.value("url", "");
      FCrashed = false;
      FHostLoad.reset();
    }
    FrameCommitted(params.value("frame", nlohmann::json::object()), nowMs);
  } else if (method == "Page.frameDetached") {
    // A swap moves the frame to another process; only a removal ends it.
    if (params.value("reason", "") == "remove") FrameRemoved(params.value("frameId", ""));
  } else if (method == "Target.attachedToTarget") {
    const std::string child = params.value("sessionId", "");
    const auto& info = params.value("targetInfo", nlohmann::json::object());
    if (child.empty()) return;
    const std::string type = info.value("type", "");
    FSessions[child] = TSession{info.value("targetId", ""), type, sessionId};
    SetUpSession(child, type, true);
  } else if (method == "Target.detachedFromTarget") {
    Detached(params.value("sessionId", ""));
  } else if (method == "Inspector.targetCrashed") {
    if (sessionId == FPageSession) PageCrashed(params);
  } else if (method == "Page.javascriptDialogOpening") {
    AnswerDialog(sessionId, params, nowMs);
  } else if (method == "FedCm.dialogShown") {
    FConnection.Send("FedCm.dismissDialog", {{"dialogId", params.value("dialogId", "")}}, sessionId);
  } else if (method == "DeviceAccess.deviceRequestPrompted") {
    FConnection.Send("DeviceAccess.cancelPrompt", {{"id", params.value("id", "")}}, sessionId);
  } else if (method == "Page.windowOpen") {
    FWindowOpens.push_back(
        {params.value("url", ""), params.value("userGesture", false), params.value("windowFeatures", nlohmann::json::array()), nowMs});
    while (FWindowOpens.size() > 16) FWindowOpens.pop_front();
  }
}

void TPageTargets::PageCrashed(const nlohmann::json& params) {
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
    FConnection.Send("Page.navigate", {{"url", FHostLoad->Url}}, FPageSession);
    return;
  }
  // The root session's report names how it ended; the page session's names nothing.
  const std::string status = params.value("status", "");
  std::fprintf(stderr, "lanternview: the page's renderer process ended%s; its error page shows until the next load\n",
               status.empty() ? "" : (" (" + status + ")").c_str());
  // The next navigation starts a new renderer: our error page stands in for the browser's own.
  if (FClient) FClient->EngineLoadError(FPageTargetId, kRendererGoneCode, "RENDERER_GONE", FPageUrl);
}

void TPageTargets::AnswerDialog(const std::string& sessionId, const nlohmann::json& params, int64_t nowMs) {
  // Nobody could answer it: the host's input reaches the page, never the browser's own window,
  // and an open dialog stops the page for good. So it goes at once, as a view without a window
  // has none: alert returns, confirm is false, prompt is null, and leaving a page is allowed.
  FConnection.Send("Page.handleJavaScriptDialog", {{"accept", params.value("type", "") == "beforeunload"}},
                   sessionId);
  if (sessionId == FPageSession) FLastPageDialogAt = nowMs;
}

void TPageTargets::HostLoadSent(const std::string& url, int64_t nowMs) {
  FHostLoad = THostLoad{};
  FHostLoad->Url = url;
  FHostLoad->SentAt = nowMs;
}

void TPageTargets::HostLoadResponded(const nlohmann::json& params, int64_t nowMs) {
  if (!FHostLoad || FHostLoad->RespondedAt || params.value("type", "") != "Document" ||
      params.value("frameId", "") != FPageTargetId)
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
  FConnection.Send("SystemInfo.getProcessInfo", nlohmann::json::object(), {},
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

void TPageTargets::DocumentFailed(const nlohmann::json& params, int64_t nowMs) {
  const auto found = FDocuments.find(params.value("requestId", ""));
  if (found == FDocuments.end()) return;
  const TDocument document = found->second;
  FDocuments.erase(found);
  std::erase(FDocumentOrder, params.value("requestId", ""));
  if (!FClient || document.FrameId.empty()) return;
  const std::string text = params.value("errorText", "");
  // A cancelled navigation (a newer one took its place, a download) is the engine's "aborted".
  const int code = params.value("canceled", false) ? -3 : NetErrorCode(text);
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

void TPageTargets::TargetAnnounced(const nlohmann::json& info, int64_t nowMs) {
  const std::string type = info.value("type", "");
  const std::string targetId = info.value("targetId", "");
  if ((type != "page" && type != "app") || targetId.empty() || FPageTargetId.empty()) return;
  if (targetId == FPageTargetId || FForeign.count(targetId) || FAllowed.count(targetId)) return;
  // Prerendering and the like belong to our page; they are not new tabs.
  if (!info.value("subtype", "").empty()) return;

  while (!FWindowOpens.empty() && nowMs - FWindowOpens.front().At > kOpenerMemoryMs) FWindowOpens.pop_front();
  std::optional<TCefWindowOpenDisposition> fromClick;
  if (FLastClick && nowMs - FLastClick->second <= kOpenerMemoryMs) fromClick = FLastClick->first;
  std::string url = info.value("url", "");
  // A window the page opens is announced without a URL, after its Page.windowOpen; a tab the
  // browser opens for a click comes with its URL and without one. A window.open that the browser's
  // blocker stopped leaves a windowOpen behind that no target follows.
  auto open = FWindowOpens.end();
  if (url.empty()) {
    open = std::find_if(FWindowOpens.begin(), FWindowOpens.end(), [](const TWindowOpen& o) { return o.UserGesture; });
    if (open == FWindowOpens.end()) open = FWindowOpens.begin();
  } else {
    open = std::find_if(FWindowOpens.begin(), FWindowOpens.end(), [&](const TWindowOpen& o) { return o.Url == url; });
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
  FConnection.Send("Target.closeTarget", {{"targetId", targetId}});
}

void TPageTargets::RequestPaused(const nlohmann::json& params) {
  const std::string requestId = params.value("requestId", "");
  if (requestId.empty()) return;
  if (FForeign.count(params.value("frameId", ""))) {
    FConnection.Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}});
  } else {
    FConnection.Send("Fetch.continueRequest", {{"requestId", requestId}});
  }
}

}  // namespace lv
