#pragma once
// The client's page commands, carried out on the engine thread: navigation, with the URLs the
// browser cannot or may not navigate to refused before anything is sent, a document of the
// host's own, extra request headers, and script, whose uncaught exception becomes a console line.
#include <string>

#include "platform/cef/devtools/browser_session.h"
#include "platform/cef/devtools/page_targets.h"
#include "platform/cef/real/client_relay.h"
#include "platform/cef/real/page_attach.h"

namespace lv {

class TPageCommands {
 public:
  TPageCommands(TBrowserSession& session, TPageTargets& targets, const TClientRelay& relay,
                const TPageAttach& attach)
      : FSession(session), FTargets(targets), FRelay(relay), FAttach(attach) {}

  void LoadURL(const std::string& url);
  void LoadString(const std::string& html, const TCefFrameId& frame);
  void SetExtraHeaders(const TCefHeaderList& headers);
  void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine);

 private:
  // A "LoadURL" whose text the browser cannot or may not navigate to ends as a failed load would:
  // ERR_INVALID_URL unless another code is given.
  void RefuseUrl(const std::string& url, int code = -300, const std::string& name = "ERR_INVALID_URL");

  TBrowserSession& FSession;
  TPageTargets& FTargets;
  const TClientRelay& FRelay;
  const TPageAttach& FAttach;
};

}  // namespace lv
