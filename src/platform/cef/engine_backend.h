#pragma once
// The seam between the engine layer's components (TCefApplication, TChromium) and what really
// renders: the real backend (Chromium on a private X server, steered over the DevTools pipe) or
// the fake one that unit tests drive by hand.
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_cursor.h"
#include "platform/cef/cef_types.h"
#include "platform/error/error.h"

namespace lv {

// The largest view the engine renders, in device pixels, and so the largest screen its private X
// server may have to show: the server is started able to hold it (see xvfb_server.h).
inline constexpr int kMaxViewWidth = 4096;
inline constexpr int kMaxViewHeight = 4096;

// A frame of the page, main frame or sub-frame, as the engine names it.
using TCefFrameId = std::string;
// Request headers as (name, value) pairs, in order.
using TCefHeaderList = std::vector<std::pair<std::string, std::string>>;

// What the engine raises. The real backend calls these on its one engine thread, one at a time;
// a handler may block (a frame write to a slow host does), which holds back the next event.
class IEngineClient {
 public:
  virtual ~IEngineClient() = default;

  // `buffer` holds width x height pixels of 4 bytes (blue, green, red, unused), rows top-down,
  // each exactly width * 4 bytes; valid only during the call. `dirtyRects` are in its pixels.
  virtual void EnginePaint(TCefPaintElementType kind, std::span<const TCefRect> dirtyRects,
                           const void* buffer, int width, int height) = 0;
  // The view's rectangle in logical pixels; asked after WasResized and at creation.
  virtual TCefRect EngineGetViewRect() = 0;
  virtual bool EngineGetScreenInfo(TCefScreenInfo& screenInfo) = 0;
  virtual void EnginePopupShow(bool show) = 0;
  // The popup's place in the view, logical pixels.
  virtual void EnginePopupSize(const TCefRect& rect) = 0;
  // Returns true to suppress the engine's own handling (its log line).
  virtual bool EngineConsoleMessage(int level, const std::string& message, const std::string& source,
                                    int line) = 0;
  virtual void EngineBeforeClose() = 0;
  // A navigation of `frame` failed: `errorCode` is the engine's net error number (-3 when it was
  // cancelled, say by a newer one), `errorText` its name ("ERR_CONNECTION_REFUSED").
  virtual void EngineLoadError(const TCefFrameId& /*frame*/, int /*errorCode*/, const std::string& /*errorText*/,
                               const std::string& /*failedUrl*/) {}
  // A link or a script opens a new tab or window. True cancels it: nothing opens and nothing is
  // requested for `targetUrl`.
  virtual bool EngineBeforePopup(const std::string& /*targetUrl*/, TCefWindowOpenDisposition /*disposition*/,
                                 bool /*userGesture*/) {
    return true;
  }
  // True when the client shows the tooltip itself; the engine then shows none.
  virtual bool EngineTooltip(std::string& /*text*/) { return false; }

  // Where view point (viewX, viewY), logical pixels, lies on the screen, in the screen's device
  // pixels; false when the client cannot tell. The real engine never asks (its popups lie on its
  // own screen).
  virtual bool EngineGetScreenPoint(int /*viewX*/, int /*viewY*/, int& /*screenX*/, int& /*screenY*/) {
    return false;
  }
  // The page's cursor over the view is now `cursorType`.
  virtual void EngineCursorChange(TCefCursorType /*cursorType*/) {}
  // The IME composition covers `selectedRange` of its text (UTF-16 units); `characterBounds` holds
  // each of its characters in logical view pixels, valid only during the call.
  virtual void EngineIMECompositionRangeChanged(const TCefRange& /*selectedRange*/,
                                                std::span<const TCefRect> /*characterBounds*/) {}
};

struct TEngineSettings {
  std::string FrameworkDirPath;  // where engine binaries are looked for first
  std::string LogFile;           // engine log; empty = no log
  int LogSeverity = LOGSEVERITY_DISABLE;
  std::string Cache;             // profile and cache folder
  bool PersistSessionCookies = false;
  bool DisablePDFExtension = false;
  float DeviceScaleFactor = 1.0f;
  // Called once, on the engine's thread, when ContextInitialized turns true, so that the browser
  // is created then rather than at the next retry; may be empty.
  std::function<void()> OnContextInitialized;
  // Called once, on any thread, when the engine dies under us; the application ends on it. Part of
  // the settings so that it is in place before the engine's thread runs: a loss during the start
  // is heard too.
  std::function<void(const std::string& why)> OnEngineLost;
};

struct TBrowserSettings {
  uint32_t BackgroundColor = 0xFFFFFFFF;  // ARGB
};

// One per process. Every call but Start and Shutdown returns at once: the work is queued for
// the engine thread, so a caller that holds a lock the engine thread's callbacks take (the
// resize lock) cannot deadlock.
class IEngineBackend {
 public:
  virtual ~IEngineBackend() = default;

  // The engine's own version line, read without starting it (binaries are looked for in
  // `frameworkDir` first); empty when it cannot be told.
  virtual std::string Version(const std::string& /*frameworkDir*/) const { return {}; }
  // The scale factor of the display this process was started on, for the settings' scale; 1
  // without a display or where the engine cannot tell.
  virtual float DisplayScaleFactor() const { return 1.0f; }

  // Starts the engine; when it cannot run, the error's message names what was looked for.
  virtual TResult<> Start(const TEngineSettings& settings) = 0;
  // Stops the engine and everything it started; returns when no engine process is left.
  virtual void Shutdown() = 0;

  // False while the engine is not ready yet, or a browser exists already. True means the
  // browser is on its way: its first events follow.
  virtual bool CreateBrowser(IEngineClient* client, const TBrowserSettings& settings) = 0;
  virtual bool BrowserExists() const = 0;
  virtual bool ContextInitialized() const = 0;
  virtual void CloseBrowser(bool forceClose) = 0;

  virtual void LoadURL(const std::string& url) = 0;
  virtual void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) = 0;
  virtual void WasResized() = 0;
  virtual void Invalidate(TCefPaintElementType kind) = 0;
  virtual void SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                   int clickCount) = 0;
  virtual void SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) = 0;
  // Positive deltaY scrolls up, as the original platform's wheel did.
  virtual void SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) = 0;
  virtual void SendKeyEvent(const TCefKeyEvent& event) = 0;
  virtual void SendFocusEvent(bool setFocus) = 0;

  // The headers every request carries from now on, the first request of a navigation queued
  // after this call included; an empty list clears them. A later entry of a name wins; an entry
  // the engine refuses is dropped without the others. Kept while no browser exists.
  virtual void SetExtraHeaders(const TCefHeaderList& /*headers*/) {}
  // Loads `html` into `frame` as a data: URL of its UTF-8 bytes; nothing when the frame is gone.
  virtual void LoadString(const std::string& /*html*/, const TCefFrameId& /*frame*/) {}

  // Window-state notes that only some engines can act on; the default ignores them.
  virtual void WasHidden(bool /*hidden*/) {}
  virtual void NotifyMoveOrResizeStarted() {}
  virtual void SendCaptureLostEvent() {}
  // Input-method composition; texts are UTF-8, ranges count UTF-16 units.
  virtual void IMESetComposition(const std::string& /*text*/, const TCefCompositionUnderlineDynArray& /*underlines*/,
                                 const TCefRange& /*replacementRange*/, const TCefRange& /*selectionRange*/) {}
  virtual void IMECommitText(const std::string& /*text*/, const TCefRange& /*replacementRange*/,
                             int32_t /*relativeCursorPos*/) {}
  virtual void IMECancelComposition() {}
  // Whether the page's cursor is wanted (the view is on a screen): the real engine then keeps its
  // X pointer in the browser's window, which its cursor changes need.
  virtual void SetCursorTracking(bool /*track*/) {}
  // How many of the engine's processes still run; the shutdown sentinel waits for them.
  virtual int ChildProcessCount() const { return 0; }
};

}  // namespace lv
