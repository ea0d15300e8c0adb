#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
#include "platform/cef/real/event_loop.h"
#include "platform/cef/real/lifecycle.h"
#include "platform/cef/real/popup_input.h"
#include "platform/cef/real/real_engine.h"
#include "platform/cef/x11/x11_cursor.h"
#include "platform/cef/x11/x11_display.h"
#include "platform/cef/x11/xvfb_server.h"
#include "platform/process/child_process.h"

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
  bool Start(const TEngineSettings& settings, std::string& error) override;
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
  struct TBinaries {
    std::string Browser;
    std::string Server;
  };
  // What painting waits for: the page's first settings, then the first paint.
  enum class TPainting { Waiting, Armed, On };
  // What Ready waits for besides the session and the window; one bit each.
  enum : unsigned { kAwaitDiscovery = 1, kAwaitNavigation = 2 };

  // caller's thread
  bool FindBinaries(const TEngineSettings& settings, TBinaries& found, std::string& error) const;
  bool LaunchChildren(const TEngineSettings& settings, const TBinaries& binaries, std::string& error);
  bool SpawnBrowser(const TEngineSettings& settings, const std::string& path, std::string& error, int browserIn,
                    int browserOut);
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
  // Reads and handles what the browser has written, a bounded amount per call, after what a
  // capture read ahead.
  void ReadPipe();
  void FeedBacklog();
  void FlushPipe();
  void OnEvent(const TBrowserEvent& event);
  void Attach(const std::string& targetId);
  void RestoreCookiesThenNavigate();
  // SIGKILLs one of the browser's helper processes (a renderer that cannot be reached).
  void EndBrowserHelper(int pid);
  // A "LoadURL" whose text the browser cannot navigate to ends as a failed load would.
  void RefuseUrl(const std::string& url);
  // Appends a console line to the engine log (engine thread).
  void LogConsoleLine(const TPageConsoleLine& line);
  // Appends text of ours to the browser's log, when there is one.
  void AppendToLog(const std::string& text);
  void ReadyStepDone(unsigned step);
  void CheckReady();
  void SetUpBrowser(IEngineClient* client, TBrowserSettings settings);
  // Sizes the private screen to a view of width x height device pixels and frees the rest.
  bool SizeScreen(int width, int height, std::string& error);
  void ResizeScreen(int width, int height);
  void EndWindowResize();
  void ApplyViewSize();
  void ResizeWindow(int width, int height);
  void MaybeStartPainting();
  void WithWindowId(std::function<void(int)> then);
  void SaveCookies(std::function<void()> done);
  void OnBrowserEnded();
  void EngineLost(const std::string& why);
  void StopChildren();
  void RemoveRunFolder();
  // As root: the profile becomes the browser's user's.
  void HandProfileToBrowserUser(const TEngineSettings& settings);
  // Why the browser runs as root after all, on stderr now and in the log once the engine is ready.
  void RunWithoutSandbox(const std::string& reason);
  // After a fallback that came once the files were handed over: they are ours again, and the run
  // folder one of ours.
  bool TakeBackFromBrowserUser(const TEngineSettings& settings, const std::string& cursorThemes, std::string& error);
  void ApplyPointer(const std::vector<TPointerAction>& actions);
  void SendMouseMove(const TCefMouseEvent& event, bool mouseLeave);
  bool DeliversToClient() const;
  std::optional<TCefRect> PopupInView() const;
  TCefPoint ViewToScreen(int x, int y) const;

  // IXDisplaySink, engine thread
  void XMainWindowChanged(const TCefRect& screenRect) override;
  void XPopupShown(const TCefRect& screenRect) override;
  void XPopupHidden() override;
  void Uncover(uint64_t generation);
  // The frames are held while a dialog's shade or the browser's own page may be in the window.
  void HoldWhileBrowserUiShows();
  bool XBrowserUiSaid() override;
  void XBrowserWindowHeld(const std::string& logLine) override;
  void XPaint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width,
              int height) override;
  void XPong(unsigned long serial) override;

  TEngineSearchPaths FFallbacks;
  TEngineSettings FSettings;
  TBrowserFolders FBrowserFolders;
  std::optional<TUserIdentity> FBrowserUser;  // none: the browser runs as we do
  std::string FSandboxNote;
  float FScale = 1.0f;
  TEngineLifecycle FLifecycle;

  // Owned by the caller's thread until the engine thread starts, then by the engine thread.
  TXvfbServer FXvfb;
  TChildProcess FBrowser;
  TXDisplay FDisplay;
  TXCursorWatch FCursor;
  std::optional<TCefCursorType> FCursorSent;  // the last type the client received; engine thread
  int FToBrowser = -1;
  int FFromBrowser = -1;
  int FConsoleLog = -1;  // the engine log, opened for our own lines at the first one
  TEventLoop FLoop;
  std::thread FThread;

  std::mutex FStopMutex;
  std::condition_variable FStopCondition;
  bool FCookiesSaved = false;
  bool FThreadDone = false;

  // engine thread only
  TDevToolsConnection FConnection;
  TPageTargets FTargets{FConnection};
  TBrowserSession FSession{FConnection, FTargets};
  unsigned FReadyAwaits = kAwaitDiscovery | kAwaitNavigation;
  std::string FTargetId;
  // Read from the browser's pipe during a capture, handled in the loop's next turn.
  std::string FPipeBacklog;
  static constexpr size_t kPipeChunkBytes = 65536;
  static constexpr size_t kPipeTurnBytes = 4 * kPipeChunkBytes;
  // What of the browser is over the page: its frames are held while either is.
  bool FDialogOpen = false;
  bool FPageCovered = false;
  uint64_t FDialogGeneration = 0;
  uint64_t FCoverGeneration = 0;
  static constexpr int kDialogShadeMs = 150;
  static constexpr int kFirstPaintWaitMs = 1000;
  static constexpr int kCoveredLimitMs = 5000;
  int FWindowId = 0;
  IEngineClient* FClient = nullptr;
  TPainting FPainting = TPainting::Waiting;
  // The window's size asked for, until the window has it; the screen takes it then.
  std::optional<std::pair<int, int>> FWantedSize;
  uint64_t FResizeSerial = 0;
  std::optional<TCefRect> FPopupScreen;
  bool FPopupShown = false;
  TPopupInputRouter FPopupInput;
  TUtf16Joiner FJoiner;
  bool FCursorTracking = false;
  // Input waits while the X pointer's arrival in the browser's window is on its way.
  bool FInputHeld = false;
  // The move that brought the X pointer into the window, until its arrival is handled.
  std::optional<TCefMouseEvent> FArrivalMove;
  uint64_t FArrivalSerial = 0;
  std::deque<TTask> FHeldInput;
  bool FMenuRetryScheduled = false;

  enum TStage { kStageBegin, kStageXvfb, kStageSpawned, kStageAnswered, kStageAttached, kStageReady, kStagePaint, kStages };
  void MarkStage(TStage stage);
  std::atomic<int64_t> FStages[kStages] = {};
};

}  // namespace lv
