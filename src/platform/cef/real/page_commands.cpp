#include "platform/cef/real/page_commands.h"

#include <algorithm>

#include "platform/cef/devtools/url_schemes.h"
#include "platform/process/posix_basics.h"

namespace lv {

void TPageCommands::LoadURL(const std::string& url) {
  // Refused here, unsent: the browser would take seconds over a message it then refuses anyway.
  if (url.size() > kMaxUrlBytes) return RefuseUrl(url);
  // Another program's scheme or the browser's own page: refused as the engine refuses it, with
  // no navigation that could reach the desktop or show the browser's pages.
  if (const auto refusal = RefusedScheme(url)) return RefuseUrl(url, refusal->Code, std::string(refusal->Name));
  FSession.Navigate(url, {}, [this, url] { RefuseUrl(url); });
}

void TPageCommands::RefuseUrl(const std::string& url, int code, const std::string& name) {
  // Refused without a load, so no load error of the browser's own follows: the window hears the
  // one it would have raised, for the page's main frame (named as its target).
  if (FRelay.Client() && !FAttach.TargetId().empty())
    FRelay.Client()->EngineLoadError(FAttach.TargetId(), code, name, url);
}

void TPageCommands::LoadString(const std::string& html, const TCefFrameId& frame) {
  FTargets.LoadString(html, frame, SteadyNowMs());
}

void TPageCommands::SetExtraHeaders(const TCefHeaderList& headers) { FTargets.SetExtraHeaders(headers); }

void TPageCommands::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  std::string expression = code;
  // Names the script in console lines and stack traces, as the engine's own call would.
  if (!scriptUrl.empty() && scriptUrl.find_first_of(" \t\r\n\"'") == std::string::npos)
    expression += "\n//# sourceURL=" + scriptUrl;
  FSession.Evaluate(expression, [this, scriptUrl, startLine](const TScriptException& exception) {
    if (!FRelay.Client()) return;
    FRelay.Client()->EngineConsoleMessage(LOGSEVERITY_ERROR, exception.Text, scriptUrl,
                                          exception.LineNumber + std::max(startLine, 1));
  });
}

}  // namespace lv
