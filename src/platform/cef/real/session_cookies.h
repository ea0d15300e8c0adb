#pragma once
// The session cookies kept from one run to the next in the profile folder, when the settings ask
// for it: set before the first page's navigation, and read from the browser while stopping.
#include <functional>
#include <string>

#include "platform/cef/devtools/browser_session.h"

namespace lv {

class TSessionCookies {
 public:
  using TDone = std::function<void()>;

  // `canAsk`: whether the browser can still be written to.
  TSessionCookies(TBrowserSession& session, std::function<bool()> canAsk)
      : FSession(session), FCanAsk(std::move(canAsk)) {}

  // Before the engine thread starts; off until then.
  void Configure(bool persist, const std::string& profileFolder);
  // `then` once the kept cookies are set, or at once when none are kept.
  void Restore(TDone then);
  // `done` once the browser answered, or at once when there is nothing to keep or nobody to ask.
  void Save(TDone done);

 private:
  std::string FilePath() const;

  TBrowserSession& FSession;
  std::function<bool()> FCanAsk;
  bool FPersist = false;
  std::string FProfileFolder;
};

}  // namespace lv
