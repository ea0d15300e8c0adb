#pragma once
// An engine that renders nothing: it records what the application asks of it and lets a test
// raise the engine's events by hand, on the test's own thread.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/engine_backend.h"

namespace lv {

class TFakeEngine final : public IEngineBackend {
 public:
  // What Start answers, and whether the engine is ready for CreateBrowser.
  TResult<> StartResult;
  bool Ready = true;
  // Runs inside Start with the settings it was given, as the engine's own thread could run at
  // that moment; may throw.
  std::function<void(const TEngineSettings&)> DuringStart;

  TResult<> Start(const TEngineSettings& settings) override;
  void Shutdown() override;
  bool CreateBrowser(IEngineClient* client, const TBrowserSettings& settings) override;
  bool BrowserExists() const override;
  bool ContextInitialized() const override { return Ready; }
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
  void WasHidden(bool hidden) override;
  void NotifyMoveOrResizeStarted() override { Record("NotifyMoveOrResizeStarted"); }
  void SendCaptureLostEvent() override { Record("SendCaptureLostEvent"); }
  int ChildProcessCount() const override { return ChildProcesses; }
  void IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray& underlines,
                         const TCefRange& replacementRange, const TCefRange& selectionRange) override;
  void IMECommitText(const std::string& text, const TCefRange& replacementRange, int32_t relativeCursorPos) override;
  void IMECancelComposition() override { Record("IMECancelComposition"); }
  // Kept apart from Calls(): the window asks for it whenever it is shown or hidden.
  void SetCursorTracking(bool track) override { CursorTracking.push_back(track); }

  int ChildProcesses = 0;
  std::vector<bool> CursorTracking;  // every SetCursorTracking, in order

  // The browser's client once CreateBrowser succeeded; tests raise events through it.
  IEngineClient* Client() const { return FClient; }
  // Every call in order, as text ("WasResized", "LoadURL about:blank", ...).
  std::vector<std::string> Calls() const;
  void ClearCalls();
  int CreateBrowserAttempts() const { return FCreateAttempts; }
  const TEngineSettings& Settings() const { return FSettings; }
  const TBrowserSettings& BrowserSettings() const { return FBrowserSettings; }
  bool WasShutDown() const { return FShutDown; }

 private:
  void Record(std::string call);

  mutable std::mutex FLock;
  std::vector<std::string> FCalls;
  IEngineClient* FClient = nullptr;
  TEngineSettings FSettings;
  TBrowserSettings FBrowserSettings;
  int FCreateAttempts = 0;
  bool FShutDown = false;
};

}  // namespace lv
