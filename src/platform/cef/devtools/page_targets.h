#pragma once
// The page's DevTools sessions and the navigation policies kept over them: the host's headers on
// the page and on every target attached below it (frames, workers), the load errors of every
// frame's documents, error pages loaded into one frame, and new tabs and windows closed before
// they request anything.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cef/devtools/devtools_connection.h"
#include "platform/cef/devtools/protocol_events.h"
#include "platform/cef/engine_backend.h"

namespace lv {

class TPageTargets {
 public:
  explicit TPageTargets(TDevToolsConnection& connection) : FConnection(connection) {}

  // Raised for load errors and popups; null while there is none (before creation, closing).
  void SetClient(IEngineClient* client) { FClient = client; }
  // Browser-wide request interception on the root session: from now on every request waits
  // until it is answered, so new tabs can be failed before they reach the network.
  void EnableInterception();
  // On the root session too, before the first navigation: downloads and every permission prompt
  // are refused by the browser itself.
  void RefuseBrowserUi();
  // Our page target is attached as `sessionId`: what it needs is queued before anything sent
  // after this call (the first navigation included).
  void PageAttached(const std::string& targetId, const std::string& sessionId);
  void SetExtraHeaders(const TCefHeaderList& headers);
  // Navigates `frameId` to the page as a data: URL, on the session that owns the frame. A frame
  // whose document failed and whose own error page is still to commit gets the page after that
  // commit, which would otherwise cancel ours, or kErrorPageWaitMs after the failure at the
  // latest. A page that has not committed kLoadRetryMs after it was sent is sent again, up to
  // kLoadAttempts times: a frame's navigation can stall while its process is swapped.
  void LoadString(const std::string& html, const std::string& frameId, int64_t nowMs);
  static constexpr int64_t kErrorPageWaitMs = 2000;
  static constexpr int64_t kLoadRetryMs = 4000;
  static constexpr int kLoadAttempts = 3;
  // Asks to be called back through Tick after the given milliseconds.
  void SetWakeUp(std::function<void(int64_t)> wakeUp) { FWakeUp = std::move(wakeUp); }
  void Tick(int64_t nowMs);
  // The code of the error page shown when the page's renderer dies (crash, out of memory): the
  // engine's generic failure, as no network error names it.
  static constexpr int kRendererGoneCode = -2;
  // The host asked the page's main frame for `url`. When its document has come and still not
  // committed kStuckLoadMs later, and the page was opening dialogs around the request, the page
  // holds a dialog that can no longer be answered and the commit waits for it for good: the
  // browser's renderers are ended through `endProcess` (given a pid), and the load is sent again.
  void HostLoadSent(const std::string& url, int64_t nowMs);
  void SetEndProcess(std::function<void(int)> endProcess) { FEndProcess = std::move(endProcess); }
  static constexpr int64_t kStuckLoadMs = 1000;
  // A mouse button went down on the page: a tab it opens gets the click's disposition.
  void NoteClick(TCefMouseButtonType button, uint32_t eventFlags, int64_t nowMs);

  // Takes the events the policies need; the caller goes on with the rest.
  void OnEvent(const std::string& sessionId, const TProtocolEvent& event, int64_t nowMs);
  // The page's own session or an out-of-process frame's: both speak for the page's frames.
  bool IsFrameSession(const std::string& sessionId) const;

  size_t SessionCount() const { return FSessions.size(); }
  // The main frame's document failed and the engine's error page has not committed yet.
  bool MainFrameFailed() const { return !FPageTargetId.empty() && FFailedFrames.count(FPageTargetId) > 0; }
  size_t TrackedDocuments() const { return FDocuments.size(); }

 private:
  struct TSession {
    std::string TargetId;
    std::string Type;
    std::string Parent;  // session id; empty for the page
  };
  struct TDocument {
    std::string FrameId;
    std::string Url;
  };
  struct TOpenedWindow {
    std::string Url;
    bool UserGesture = false;
    std::vector<std::string> Features;
    int64_t At = 0;
  };

  void SetUpSession(const std::string& sessionId, const std::string& type, bool resume);
  void Detached(const std::string& sessionId);
  void DocumentFailed(const TLoadingFailed& failed, int64_t nowMs);
  void FrameCommitted(const TFrameNavigated& frame, int64_t nowMs);
  void FrameRemoved(const std::string& frameId);
  void SendLoad(const std::string& frameId, const std::string& url, int64_t nowMs, int attempt);
  void WakeUpIn(int64_t milliseconds);
  void TargetAnnounced(const TTargetInfo& info, int64_t nowMs);
  void RequestPaused(const TRequestPaused& request);
  // `status`: how it ended, when the browser says.
  void PageCrashed(const std::string& status);
  void AnswerDialog(const std::string& sessionId, const TDialogOpening& dialog, int64_t nowMs);
  void HostLoadResponded(const TResponseReceived& response, int64_t nowMs);
  void EndRendererHoldingUpTheLoad(int64_t nowMs);
  void NavigateFrame(std::vector<std::string> sessions, std::string url, std::string frameId, uint64_t generation);

  TDevToolsConnection& FConnection;
  IEngineClient* FClient = nullptr;
  std::string FPageTargetId;
  std::string FPageSession;
  std::map<std::string, TSession> FSessions;
  nlohmann::json FHeaders = nlohmann::json::object();
  // Document requests by id until they finish: an out-of-process frame's first one is reported
  // on its parent's session, so the session it came on is no guide to the frame's owner.
  std::map<std::string, TDocument> FDocuments;
  std::deque<std::string> FDocumentOrder;
  std::deque<TOpenedWindow> FWindowOpens;
  // Frames whose document failed, until the engine's error page commits there, with the page
  // (a data: URL) the client asked for meanwhile.
  struct TFailedFrame {
    int64_t At = 0;
    std::string Url;
  };
  std::map<std::string, TFailedFrame> FFailedFrames;
  // Pages sent to a frame and not yet committed there. A reply to an older sending of the same
  // frame's page (an older generation) is ignored.
  struct TFrameLoad {
    std::string Url;
    int64_t SentAt = 0;
    int Attempt = 1;
    uint64_t Generation = 0;
  };
  std::map<std::string, TFrameLoad> FFrameLoads;
  uint64_t FLoadGeneration = 0;
  std::function<void(int64_t)> FWakeUp;
  std::optional<std::pair<TCefWindowOpenDisposition, int64_t>> FLastClick;
  // The main frame's document, named on the error page when its renderer dies.
  std::string FPageUrl;
  bool FCrashed = false;
  // The host's load until a document commits in the main frame.
  struct THostLoad {
    std::string Url;
    int64_t SentAt = 0;
    std::optional<int64_t> RespondedAt;  // when its document's response came
    bool EndingRenderers = false;
  };
  std::optional<THostLoad> FHostLoad;
  std::optional<int64_t> FLastPageDialogAt;
  std::function<void(int)> FEndProcess;
  // Page targets that are not ours: the closed ones fail every request, the allowed ones are
  // left alone.
  std::set<std::string> FForeign;
  std::set<std::string> FAllowed;
};

}  // namespace lv
