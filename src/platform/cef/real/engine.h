#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/cef/devtools/browser_session.h"
#include "platform/cef/devtools/devtools_connection.h"
#include "platform/cef/devtools/page_targets.h"
#include "platform/cef/real/browser_launch.h"
#include "platform/cef/real/browser_pipe.h"
#include "platform/cef/real/browser_ui_hold.h"
#include "platform/cef/real/client_relay.h"
#include "platform/cef/real/display_ports.h"
#include "platform/cef/real/engine_children.h"
#include "platform/cef/real/event_loop.h"
#include "platform/cef/real/input_commands.h"
#include "platform/cef/real/lifecycle.h"
#include "platform/cef/real/page_attach.h"
#include "platform/cef/real/page_commands.h"
#include "platform/cef/real/real_engine.h"
#include "platform/cef/real/session_cookies.h"
#include "platform/cef/real/start_stages.h"
#include "platform/cef/real/view_applier.h"
#include "platform/cef/x11/x11_display.h"

namespace lv {

// Start and Shutdown run on the caller's thread (the main thread: the children die with the
// thread that spawned them). Everything else is queued for the one engine thread, which owns
// the pipe, the X connection and the protocol state, and raises every client callback.
class TRealEngine final : public IEngineBackend, private IXDisplaySink {
 public:
  explicit TRealEngine(TEngineSearchPaths fallbacks = {});
  ~TRealEngine() override;

  std::string Version(const std::string& frameworkDir) const override;
  float DisplayScaleFactor() const override;
  TResult<> Start(const TEngineSettings& settings) override;
  void Shutdown() override;

  bool CreateBrowser(IEngineClient* client, const TBrowserSettings& settings) override;
  bool BrowserExists() const override { return FLifecycle.BrowserExists(); }
  bool ContextInitialized() const override { return FLifecycle.ContextInitialized(); }
  void CloseBrowser(bool forceClose) override;

  void LoadURL(const std::string& url) override;
  void LoadString(const std::string& html, const TCefFrameId& frame) override;
  void SetExtraHeaders(const TCefHeaderList& headers) override;
  void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) override;
  void WasResized() override;
  void Invalidate(TCefPaintElementType kind) override;
  void SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                           int clickCount) override;
  void SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) override;
  void SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) override;
  void SendKeyEvent(const TCefKeyEvent& event) override;
  void SendFocusEvent(bool setFocus) override;
  void IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray& underlines,
                         const TCefRange& replacementRange, const TCefRange& selectionRange) override;
  void IMECommitText(const std::string& text, const TCefRange& replacementRange, int32_t relativeCursorPos) override;
  void IMECancelComposition() override;
  void SetCursorTracking(bool track) override;

  using TStartStages = lv::TStartStages;
  TStartStages StartStages() const { return FStages.Read(); }

 private:
  using TTask = TEventLoop::TTask;

  // caller's thread
  TResult<> LaunchChildren(const TEngineSettings& settings, const TEngineChildren::TBinaries& binaries);
  void WaitForEngineThread(bool& flag, int milliseconds);

  // any thread
  void Post(TTask task) { FLoop.Post(std::move(task)); }
  // Runs the task on the engine thread while the client's browser is there to hear of it.
  void PostForBrowser(TTask task);

  // engine thread
  void Run();
  void WatchChildren();
  int BeforeWait();
  // The browser closed its end of the pipe.
  void PipeClosed();
  void OnEvent(const TBrowserEvent& event);
  void Attach();
  void ReadyStepDone(unsigned step);
  void CheckReady();
  void SetUpBrowser(IEngineClient* client, TBrowserSettings settings);
  void ApplyViewSize();
  void OnBrowserEnded();
  void EngineLost(const std::string& why);
  void StopChildren();

  // IXDisplaySink, engine thread
  void XMainWindowChanged(const TCefRect& screenRect) override;
  void XPopupShown(const TCefRect& screenRect) override;
  void XPopupHidden() override;
  // The frames are held while a dialog's shade or the browser's own page may be in the window.
  void HoldWhileBrowserUiShows(const TUiHoldStep& step);
  bool XBrowserUiSaid() override;
  void XBrowserWindowHeld(const std::string& logLine) override;
  void XPaint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width,
              int height) override;
  void XPong(unsigned long serial) override;

  TEngineSettings FSettings;
  TEngineLifecycle FLifecycle;

  // Owned by the caller's thread until the engine thread starts, then by the engine thread.
  TEngineChildren FChildren;
  TXDisplay FDisplay;
  TEventLoop FLoop;
  std::thread FThread;

  // Shutdown waits on the engine thread for each flag, under the one lock.
  struct TStopHandshake {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool CookiesSaved = false;
    bool ThreadDone = false;
  } FStop;

  // engine thread only
  TBrowserPipe FPipe{[this] { PipeClosed(); }};
  TPageTargets FTargets{FPipe.Connection()};
  TBrowserSession FSession{FPipe.Connection(), FTargets};
  TPageAttach FAttach;
  TSessionCookies FCookies{FSession, [this] { return FPipe.CanWrite(); }};
  TBrowserUiHold FUiHold;
  TClientRelay FRelay{FLifecycle};
  TDisplayPorts FPorts{FDisplay, FChildren.Xvfb()};
  TPageCommands FPage{FSession, FTargets, FRelay, FAttach};
  TViewApplier FView{FPorts, FSession, FAttach, [this](int ms, TTask task) { FLoop.After(ms, std::move(task)); }};
  TInputCommands FInput{FPorts, FSession, FTargets, FRelay,
                        [this](int ms, TTask task) { FLoop.After(ms, std::move(task)); }};
  bool FMenuRetryScheduled = false;

  TStartMarks FStages;
};

}  // namespace lv
