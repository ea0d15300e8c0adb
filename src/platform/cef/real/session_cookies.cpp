/*
 * Carries session cookies between runs through a file in the profile folder. Both directions go on
 * to the caller's continuation when there is nothing to do, so start and stop do not hang on
 * cookies.
 */
#include "platform/cef/real/session_cookies.h"

#include <cstdio>

#include "platform/cef/real/browser_launch.h"

namespace lv {

void TSessionCookies::Configure(bool persist, const std::string& profileFolder) {
  FPersist = persist;
  FProfileFolder = profileFolder;
}

std::string TSessionCookies::FilePath() const { return FProfileFolder + "/session-cookies.json"; }

void TSessionCookies::Restore(TDone then) {
  std::string text;
  // When RestoreCookies returns false, the continuation is run here instead.
  if (FPersist && ReadFileText(FilePath(), text) && FSession.RestoreCookies(text, then)) return;
  then();
}

void TSessionCookies::Save(TDone done) {
  // A lost or closed browser has its pipe closed already: there is no one to ask.
  if (!FPersist || !FCanAsk()) {
    done();
    return;
  }
  FSession.GetSessionCookies(
      [this](const std::string& fileText) {
        // A failed write is only logged.
        if (const TResult<> written = WriteFileAtomically(FilePath(), fileText, 0600); !written)
          std::fprintf(stderr, "lanternview: %s\n", ToString(written.Error()).c_str());
      },
      done);
}

}  // namespace lv
