/*
 * Declares a browser engine backend that drives a child browser process over a pipe and takes its
 * picture from an X display. State is split by thread: tasks carry work in through a mutex-guarded
 * list, a few atomics let callers ask about state without queueing, and the large group of plain
 * fields at the end has no lock at all. Display callbacks enter through a privately inherited sink
 * interface and work on that same unlocked state, so they have to arrive on the engine thread too.
 */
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

#include "platform/cef/devtools/devtools_connection.h"
#include "platform/cef/devtools/page_targets.h"
#include "platform/cef/devtools/protocol_mapping.h"
#include "platform/cef/devtools/real_engine.h"
#include "platform/cef/x11/x11_cursor.h"
#include "platform/cef/x11/x11_display.h"
#include "platform/cef/x11/xvfb_server.h"
#include "platform/process/child_process.h"

namespace lv {

// Start and Shutdown run on the caller's thread (the main thread: the children die with the
// thread that spawned them). Everything else is queued for the one engine thread, which owns
// the pipe, the X connection and the protocol state, and raises every client callback.
class TDevToolsEngine final : public IEngineBackend, private IXDisplaySink {
 public:
  explicit TDevToolsEngine(TEngineSearchPaths fallbacks = {});
  ~TDevToolsEngine() override;

  bool Start(const TEngineSettings& settings, std::string& error) override;
  void Shutdown() override;

  bool CreateBrowser(IEngineClient* client, const TBrowserSettings& settings) override;
  // Reads an atomic and touches nothing else, so it needs no task and no lock. The answer can be
  // out of date by the time the caller acts on it.
  bool BrowserExists() const override { return FBrowserExists; }
  bool ContextInitialized() const override { return FReady; }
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

 private:
  using TTask = std::function<void()>;

  // any thread
  void Post(TTask task);
  // A task outlives the call that posts it, so it has to capture arguments by value. TTask is a
  // std::function, which accepts only copyable callables.
  void PostForBrowser(TTask task);

  // engine thread
  void Run();
  void RunTasks();
  void RunTimers();
  void After(int milliseconds, TTask task);
  int PollTimeout() const;
  void ReadPipe();
  void FlushPipe();
  void OnEvent(const std::string& sessionId, const std::string& method, const nlohmann::json& params);
  void Attach(const std::string& targetId);
  void RestoreCookiesThenNavigate();
  void CheckReady();
  // Takes the settings by value, while CreateBrowser gets them by reference, so this step works on
  // a copy of its own.
  void SetUpBrowser(IEngineClient* client, TBrowserSettings settings);
  void ApplyViewSize();
  void MaybeStartPainting();
  // Hands the id to `then` instead of returning it; whatever depends on the id belongs inside the
  // callback, not after the call.
  void WithWindowId(std::function<void(int)> then);
  void SaveCookies(std::function<void()> done);
  void OnBrowserEnded();
  void EngineLost(const std::string& why);
  void StopChildren();
  void Evaluate(const std::string& expression);
  std::optional<TCefRect> PopupInView() const;
  TCefPoint ViewToScreen(int x, int y) const;

  // IXDisplaySink, engine thread
  void XMainWindowChanged(const TCefRect& screenRect) override;
  void XPopupShown(const TCefRect& screenRect) override;
  void XPopupHidden() override;
  // The span and the pixel pointer own nothing, so pixels needed after the call returns must be
  // copied during it.
  void XPaint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width,
              int height) override;

  TEngineSearchPaths FFallbacks;
  TEngineSettings FSettings;
  float FScale = 1.0f;

  // Owned by the caller's thread until the engine thread starts, then by the engine thread.
  TXvfbServer FXvfb;
  TChildProcess FBrowser;
  TXDisplay FDisplay;
  TXCursorWatch FCursor;
  // -1 marks a descriptor that is not open, since 0 is a valid one.
  int FToBrowser = -1;
  int FFromBrowser = -1;
  int FWake = -1;
  // Must be joined before the engine is destroyed: destroying a std::thread that is still joinable
  // ends the process.
  std::thread FThread;
  bool FStarted = false;

  std::mutex FTaskMutex;
  std::vector<TTask> FTasks;

  std::atomic<bool> FReady{false};
  std::atomic<bool> FBrowserExists{false};
  std::atomic<bool> FStopping{false};

  std::mutex FStopMutex;
  std::condition_variable FStopCondition;
  // Plain bools, so reads and writes from different threads must hold the same mutex, as must the
  // predicate of a condition wait.
  bool FCookiesSaved = false;
  bool FThreadDone = false;

  // engine thread only
  TDevToolsConnection FConnection;
  // Initialised from FConnection and therefore declared after it: members are built in declaration
  // order and destroyed in reverse.
  TPageTargets FTargets{FConnection};
  std::vector<std::pair<int64_t, TTask>> FTimers;
  bool FExit = false;
  bool FLost = false;
  bool FClosing = false;
  bool FBrowserEnded = false;
  bool FAnswered = false;
  bool FNavigated = false;
  std::string FTargetId;
  std::string FSessionId;
  int FWindowId = 0;
  IEngineClient* FClient = nullptr;
  bool FPaintArmed = false;
  bool FPainting = false;
  // Empty means no size is wanted, which a pair of zeros could not express.
  std::optional<std::pair<int, int>> FWantedSize;
  uint64_t FResizeSerial = 0;
  std::optional<TCefRect> FPopupScreen;
  bool FPopupShown = false;
  int FXButtonDown = 0;
  bool FPointerInPopup = false;
  // Keeps the first half of a surrogate pair between two key events, so it must live as long as
  // the engine and not be local to one call.
  TUtf16Joiner FJoiner;
  bool FCursorTracking = false;
  uint64_t FMoveSerial = 0;
};

}  // namespace lv
