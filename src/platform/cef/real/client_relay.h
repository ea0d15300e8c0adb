#pragma once
// What reaches the client from the engine thread: the page's cursor (changes only), console lines
// (into the engine log too), the open select list and the paints. Nothing is relayed but while the
// client's browser exists.
#include <optional>
#include <span>
#include <string>

#include "platform/cef/devtools/browser_session.h"
#include "platform/cef/engine_backend.h"
#include "platform/cef/real/lifecycle.h"
#include "platform/cef/x11/x11_cursor.h"
#include "platform/cef/x11/x11_display.h"

namespace lv {

class TClientRelay {
 public:
  explicit TClientRelay(const TEngineLifecycle& lifecycle) : FLifecycle(lifecycle) {}
  TClientRelay(const TClientRelay&) = delete;
  TClientRelay& operator=(const TClientRelay&) = delete;
  ~TClientRelay();

  // Before the engine thread starts.
  void Configure(const std::string& logFile, float scale);
  // The watch's thread reports each cursor it sees; `changed` is to hand it to the engine thread.
  void StartCursorWatch(const std::string& displayName, const TXCookie& cookie,
                        TXCursorWatch::TOnChange changed);
  // Our connections go before their server does.
  void StopCursorWatch() { FCursor.Stop(); }
  void CloseLog();

  // engine thread
  void SetClient(IEngineClient* client) { FClient = client; }
  IEngineClient* Client() const { return FClient; }
  IEngineClient* TakeClient();
  bool Delivers() const { return FClient && FLifecycle.Is(TEngineState::Browsing); }

  void CursorChanged(TCefCursorType type);
  void ConsoleLine(const TPageConsoleLine& line);
  // Appends a line of our own to the engine log.
  void LogLine(const std::string& text);
  // The list's rectangle on the screen; `main` is the browser's window there.
  void PopupShown(const TCefRect& screenRect, const TCefRect& main, bool painting);
  void PopupHidden();
  // The open list in view pixels, or none.
  std::optional<TCefRect> PopupInView(const TCefRect& main) const;
  // False for a paint nobody may see; the stage mark goes before the client's call.
  bool Paints(TXSurface surface) const;
  void Paint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width, int height);

 private:
  const TEngineLifecycle& FLifecycle;
  IEngineClient* FClient = nullptr;
  float FScale = 1.0f;
  TXCursorWatch FCursor;
  std::optional<TCefCursorType> FCursorSent;  // the last type the client received
  std::optional<TCefRect> FPopupScreen;
  bool FPopupShown = false;
  std::string FLogFile;
  int FConsoleLog = -1;  // the engine log, opened for our own lines at the first one
};

}  // namespace lv
