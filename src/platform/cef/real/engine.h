#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cef/devtools/browser_session.h"
#include "platform/cef/devtools/devtools_connection.h"
#include "platform/cef/devtools/page_targets.h"
#include "platform/cef/devtools/protocol_mapping.h"
#include "platform/cef/real/browser_launch.h"
#include "platform/cef/real/browser_pipe.h"
#include "platform/cef/real/browser_ui_hold.h"
#include "platform/cef/real/client_relay.h"
#include "platform/cef/real/engine_children.h"
#include "platform/cef/real/event_loop.h"
#include "platform/cef/real/input_routing.h"
#include "platform/cef/real/lifecycle.h"
#include "platform/cef/real/page_attach.h"
#include "platform/cef/real/popup_input.h"
#include "platform/cef/real/real_engine.h"
#include "platform/cef/real/view_size.h"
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

  // Steady-clock milliseconds at which each stage of the start was reached (0: not yet), so that
  // the start-up benchmark names the stage that takes the time.
  struct TStartStages {
    int64_t Begin = 0;           // Start called
    int64_t XvfbReady = 0;       // the private X server took connections
    int64_t BrowserSpawned = 0;  // the browser process runs
    int64_t BrowserAnswered = 0; // its first protocol answer
    int64_t PageAttached = 0;    // attached to its page
    int64_t Ready = 0;           // ready for CreateBrowser
    int64_t FirstPaint = 0;      // the first paint reached the client
  };
  TStartStages StartStages() const;

 private:
  using TTask = TEventLoop::TTask;

  // caller's thread
  TResult<> LaunchChildren(const TEngineSettings& settings, const TEngineChildren::TBinaries& binaries);
  void StartCursorWatch();
  void WaitForEngineThread(bool& flag, int milliseconds);

  // any thread
  void Post(TTask task) { FLoop.Post(std::move(task)); }
  void PostForBrowser(TTask task);
  // Mouse and key input: in order, behind the X pointer's arrival when one is on its way.
  void PostInput(TTask task);
  void ReleaseHeldInput();
  void PointerArrived(uint64_t serial);

  // engine thread
  void Run();
  void WatchChildren();
  int BeforeWait();
  // The browser closed its end of the pipe.
  void PipeClosed();
  void OnEvent(const TBrowserEvent& event);
  void Attach();
  void RestoreCookiesThenNavigate();
  // A "LoadURL" whose text the browser cannot or may not navigate to ends as a failed load would:
  // ERR_INVALID_URL unless another code is given.
  void RefuseUrl(const std::string& url, int code = -300, const std::string& name = "ERR_INVALID_URL");
  void ReadyStepDone(unsigned step);
  void CheckReady();
  void SetUpBrowser(IEngineClient* client, TBrowserSettings settings);
  // Sizes the private screen to a view of width x height device pixels and frees the rest.
  TResult<> SizeScreen(int width, int height);
  void ResizeScreen(int width, int height);
  void ApplyViewSize();
  void ApplyView(const std::vector<TViewAction>& actions);
  void ResizeWindow(const TViewAction& resize);
  void WithWindowId(std::function<void(int)> then);
  void SaveCookies(std::function<void()> done);
  void OnBrowserEnded();
  void EngineLost(const std::string& why);
  void StopChildren();
  void ApplyPointer(const std::vector<TPointerAction>& actions);
  void SendMouseMove(const TCefMouseEvent& event, bool mouseLeave);
  bool DeliversToClient() const;
  std::optional<TCefRect> PopupInView() const;
  TCefPoint ViewToScreen(int x, int y) const;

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
  float FScale = 1.0f;
  TEngineLifecycle FLifecycle;

  // Owned by the caller's thread until the engine thread starts, then by the engine thread.
  TEngineChildren FChildren;
  TXDisplay FDisplay;
  TEventLoop FLoop;
  std::thread FThread;

  std::mutex FStopMutex;
  std::condition_variable FStopCondition;
  bool FCookiesSaved = false;
  bool FThreadDone = false;

  // engine thread only
  TBrowserPipe FPipe{[this] { PipeClosed(); }};
  TPageTargets FTargets{FPipe.Connection()};
  TBrowserSession FSession{FPipe.Connection(), FTargets};
  TPageAttach FAttach;
  TBrowserUiHold FUiHold;
  TClientRelay FRelay{FLifecycle};
  TViewSizer FView;
  TInputRouting FInput;
  bool FMenuRetryScheduled = false;

  enum TStage { kStageBegin, kStageXvfb, kStageSpawned, kStageAnswered, kStageAttached, kStageReady, kStagePaint, kStages };
  void MarkStage(TStage stage);
  std::atomic<int64_t> FStages[kStages] = {};
};

}  // namespace lv
