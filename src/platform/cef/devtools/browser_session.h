#pragma once
// The real engine's conversation with the browser in typed terms: the commands it sends, their
// replies read into plain values, and the events it reacts to decoded into records, so that the
// composition above this folder holds no protocol JSON.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cef/devtools/devtools_connection.h"
#include "platform/cef/devtools/ime_protocol.h"
#include "platform/cef/devtools/page_targets.h"
#include "platform/cef/devtools/protocol_events.h"
#include "platform/cef/devtools/protocol_names.h"
#include "platform/cef/engine_backend.h"

namespace lv {

// A page (or app) target appeared: the browser's window, which the engine attaches to.
struct TPageTargetCreated {
  std::string TargetId;
  friend bool operator==(const TPageTargetCreated&, const TPageTargetCreated&) = default;
};
// A console line of the page: its console's own, or an uncaught exception's.
struct TPageConsoleLine {
  int Severity = 0;
  std::string Text;
  std::string Url;
  int Line = 0;
  friend bool operator==(const TPageConsoleLine&, const TPageConsoleLine&) = default;
};
// A JavaScript dialog of a frame opened or closed: the browser dims the page under it until it
// is answered, so its frames are held meanwhile.
struct TDialogShown {
  bool Open = false;
  friend bool operator==(const TDialogShown&, const TDialogShown&) = default;
};
// The browser's own page is in the window: the page's renderer died, or the main frame's document
// failed (a certificate warning, a network error page). Then a document of ours commits in the
// main frame (a new renderer's window is blank until it paints) and paints.
struct TPageCovered {
  enum TStage { Covered, Replaced, Painted };
  TStage Stage = Covered;
  friend bool operator==(const TPageCovered&, const TPageCovered&) = default;
};
using TBrowserEvent =
    std::variant<TPageTargetCreated, TPageConsoleLine, TImeBoundsReport, TDialogShown, TPageCovered>;

// The engine log's line for a console line, its text cut to kMaxConsoleTextBytes, ending in a
// newline. Written by us, not the browser, which would write the whole text however long.
std::string ConsoleLogLine(const TPageConsoleLine& line);

// The event the engine reacts to, or none: a created page target on the browser's own session
// (`fromBrowser`), console lines, dialogs and composition bounds on a session of the page's frames.
std::optional<TBrowserEvent> BrowserEventOf(bool fromBrowser, const TProtocolEvent& event);

// The events after which a capture may show what the browser draws over the page (a dialog's
// shade, its page for a dead renderer): a capture taken once one was written is dropped.
inline constexpr std::string_view kPageCoveringEvents[] = {cdp::Page::kJavascriptDialogOpening,
                                                           cdp::Inspector::kTargetCrashed,
                                                           cdp::Target::kTargetCrashed};

// A script's uncaught exception, from Runtime.evaluate's reply.
struct TScriptException {
  std::string Text;  // the engine's console line
  int LineNumber = 0;  // 0-based, in the evaluated text
};
// None when the evaluation raised nothing.
std::optional<TScriptException> ScriptExceptionOf(const nlohmann::json& evaluateResult);

// The session cookies of a Storage.getCookies reply as the text of our cookie file.
std::string SessionCookieFileText(const nlohmann::json& getCookiesResult);
// The Storage.setCookies params for the cookie file's text; none when it holds no cookies.
std::optional<nlohmann::json> CookieRestoreParams(const std::string& fileText);

// The longest URL the browser takes, in bytes (its limit counts characters of the canonical form);
// a longer one is refused before it is sent, as the browser would refuse it.
inline constexpr size_t kMaxUrlBytes = 2u << 20;
// Whether a Page.navigate error means the URL itself was refused.
bool IsInvalidUrlRefusal(const nlohmann::json& error);

// Commands go on the connection; those for the page go on its session once it is attached.
class TBrowserSession {
 public:
  using TDone = std::function<void()>;

  TBrowserSession(TDevToolsConnection& connection, TPageTargets& targets)
      : FConnection(connection), FTargets(targets) {}

  // Every event goes to the navigation policies first, which speak to `policyClient()` (null:
  // nobody); what the engine reacts to then goes to `handler`.
  void SetEventHandler(std::function<IEngineClient*()> policyClient, std::function<void(const TBrowserEvent&)> handler);

  void DiscoverTargets(TDone done);
  // On success the page's session is ready for commands: its domains are enabled, composition
  // bounds reported, and the policies know it. `error` is null on success.
  void AttachToPage(const std::string& targetId, std::function<void(const std::string* error)> then);
  const std::string& PageSession() const { return FPageSession; }
  void CloseBrowser();

  // The window id of a target; none when the browser refused.
  void GetWindowForTarget(const std::string& targetId, std::function<void(std::optional<int>)> then);
  // Window bounds are in the browser's own (logical) pixels.
  void SetWindowSize(int windowId, int width, int height, TDone done);

  // `save` gets the cookie file's text when the browser answers; `done` follows, answer or not.
  void GetSessionCookies(std::function<void(const std::string& fileText)> save, TDone done);
  // False, with nothing sent, when the file's text holds no cookies.
  bool RestoreCookies(const std::string& fileText, TDone done);

  // Page session
  // `done` follows the browser's answer, whatever it is; `invalid` when the answer is that the
  // text is not a URL it can navigate to.
  void Navigate(const std::string& url, TDone done = {}, TDone invalid = {});
  // `done` once the page's main frame shows `url`, now or at a later commit (once only).
  void WhenPageAt(const std::string& url, TDone done);
  // `onException` is called only when the script raised one.
  void Evaluate(const std::string& expression, std::function<void(const TScriptException&)> onException);
  // 0xAARRGGBB
  void SetBackgroundColor(uint32_t color);
  void SetFocusEmulation(bool enabled, TDone done = {});
  void MouseClick(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp, int clickCount);
  void MouseMove(const TCefMouseEvent& event, bool mouseLeave);
  void MouseWheel(const TCefMouseEvent& event, int deltaX, int deltaY);
  void Key(const TCefKeyEvent& event, const std::string& text);
  void ImeSetComposition(const std::string& text, const TCefRange& replacementRange, const TCefRange& selectionRange);
  void ImeCommit(const std::string& text, const TCefRange& replacementRange);
  void ImeCancel();

 private:
  void OnEvent(const std::string& sessionId, const std::string& method, const nlohmann::json& params);

  TDevToolsConnection& FConnection;
  TPageTargets& FTargets;
  std::function<IEngineClient*()> FPolicyClient;
  std::function<void(const TBrowserEvent&)> FOnEvent;
  std::string FPageSession;
  std::string FPageTargetId;
  // From the browser's own page (Covered) until the first paint of the next document of ours
  // (Painted: nothing covers the page).
  TPageCovered::TStage FCover = TPageCovered::Painted;
  void Cover(TPageCovered::TStage stage);
  // Callers of WhenPageAt still waiting, with the URL each waits for.
  std::vector<std::pair<std::string, TDone>> FPageUrlWaiters;
  void PageShows(const std::string& url);
};

}  // namespace lv
