/*
 * Passes engine-thread events to the client while Delivers() holds, with just enough state to skip
 * repeats and pair popup calls. PopupShown keeps the list's screen rectangle even when it sends
 * nothing, so PopupInView can still answer, while FPopupShown records that the client was told,
 * which Paints requires before popup pixels go out. Paint checks nothing itself and uses FClient
 * directly, so Paints must have returned true first.
 */
#include "platform/cef/real/client_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/cef/units.h"
#include "platform/process/posix_basics.h"

namespace lv {

TClientRelay::~TClientRelay() {
  FCursor.Stop();
  CloseLog();
}

void TClientRelay::Configure(const std::string& logFile, float scale) {
  FLogFile = logFile;
  FScale = scale;
}

void TClientRelay::StartCursorWatch(const std::string& displayName, const TXCookie& cookie,
                                    TXCursorWatch::TOnChange changed) {
  if (const TResult<> started = FCursor.Start(displayName, cookie, std::move(changed)); !started)
    std::fprintf(stderr, "lanternview: %s\n", ToString(started.Error()).c_str());
}

void TClientRelay::CloseLog() { CloseFd(FConsoleLog); }

// Clears FClient before the caller makes its last call on it, so Delivers() is false from then on.
IEngineClient* TClientRelay::TakeClient() { return std::exchange(FClient, nullptr); }

void TClientRelay::CursorChanged(TCefCursorType type) {
  // Only a change reaches the client; one seen while nobody could receive it is no change.
  if (!Delivers() || FCursorSent == type) return;
  FCursorSent = type;
  FClient->EngineCursorChange(type);
}

void TClientRelay::ConsoleLine(const TPageConsoleLine& line) {
  if (!Delivers()) return;
  LogLine(ConsoleLogLine(line));
  FClient->EngineConsoleMessage(line.Severity, line.Text, line.Url, line.Line);
}

void TClientRelay::LogLine(const std::string& text) {
  if (FLogFile.empty()) return;
  // Opened after the browser's start empties the file; appends never overwrite its lines.
  if (FConsoleLog < 0) FConsoleLog = ::open(FLogFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (FConsoleLog < 0) return;
  // One write, so that the line is not split by the browser's own; a short write loses the rest.
  if (::write(FConsoleLog, text.data(), text.size()) < 0) {
    ::close(FConsoleLog);
    // Back to -1, so the next line tries to open the file again.
    FConsoleLog = -1;
  }
}

void TClientRelay::PopupShown(const TCefRect& screenRect, const TCefRect& main, bool painting) {
  FPopupScreen = screenRect;
  if (!Delivers() || !painting) return;
  // The show call goes out once per opening; while the list stays open, later calls send its size
  // alone.
  if (!FPopupShown) {
    FPopupShown = true;
    FClient->EnginePopupShow(true);
  }
  if (const auto rect = PopupInView(main)) FClient->EnginePopupSize(*rect);
}

void TClientRelay::PopupHidden() {
  FPopupScreen.reset();
  if (FPopupShown) {
    FPopupShown = false;
    // Tests FClient rather than Delivers(), so a list shown earlier is still reported hidden while
    // the browser is closing.
    if (FClient) FClient->EnginePopupShow(false);
  }
}

std::optional<TCefRect> TClientRelay::PopupInView(const TCefRect& main) const {
  if (!FPopupScreen) return std::nullopt;
  // With the window at x 100, a list at x 300 and scale 2, the offset of 200 device pixels becomes
  // 100 in the view.
  return DeviceToLogical(TCefRect{FPopupScreen->x - main.x, FPopupScreen->y - main.y, FPopupScreen->width,
                                  FPopupScreen->height},
                         FScale);
}

bool TClientRelay::Paints(TXSurface surface) const {
  return Delivers() && (surface != TXSurface::Popup || FPopupShown);
}

void TClientRelay::Paint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width,
                         int height) {
  FClient->EnginePaint(surface == TXSurface::Main ? PET_VIEW : PET_POPUP, dirty, pixels, width, height);
}

}  // namespace lv
