#pragma once
// The browser component: the application's handle on its one browser. Operations queue work for
// the engine and return at once; events arrive on the engine thread through the On* handlers.
#include <functional>
#include <span>
#include <string>

#include "platform/cef/engine_backend.h"

namespace lv {

class TChromium final : public IEngineClient {
 public:
  // `backend` must outlive this component.
  explicit TChromium(IEngineBackend& backend) : FBackend(backend) {}

  struct TOptions {
    uint32_t BackgroundColor = 0;  // ARGB; 0 leaves the engine's default
  };

  TOptions Options;

  // False while the engine is not ready, or when a browser exists already.
  bool CreateBrowser();
  // A browser exists.
  bool Initialized() const;
  void CloseBrowser(bool forceClose);

  void LoadURL(const std::string& url);
  // Loads `html` into `frame`; nothing when the browser or the frame is gone or `html` is empty.
  void LoadString(const std::string& html, const TCefFrameId& frame);
  // The headers every request carries from now on (see IEngineBackend::SetExtraHeaders); kept
  // for a browser created later.
  void SetExtraHeaders(const TCefHeaderList& headers);
  void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine = 0);
  void WasResized();
  void Invalidate(TCefPaintElementType kind);
  void SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp, int clickCount);
  void SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave);
  void SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY);
  void SendKeyEvent(const TCefKeyEvent& event);
  void SendFocusEvent(bool setFocus);
  void WasHidden(bool hidden);
  void NotifyMoveOrResizeStarted();
  void SendCaptureLostEvent();
  void IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray& underlines,
                         const TCefRange& replacementRange, const TCefRange& selectionRange);
  void IMECommitText(const std::string& text, const TCefRange& replacementRange, int32_t relativeCursorPos);
  void IMECancelComposition();
  // Whether the page's cursor is wanted (see IEngineBackend::SetCursorTracking); works before the
  // browser exists.
  void SetCursorTracking(bool track);

  std::function<void(TCefPaintElementType kind, std::span<const TCefRect> dirtyRects, const void* buffer,
                     int width, int height)>
      OnPaint;
  std::function<void(TCefRect& rect)> OnGetViewRect;
  std::function<void(TCefScreenInfo& screenInfo, bool& result)> OnGetScreenInfo;
  std::function<void(bool show)> OnPopupShow;
  std::function<void(const TCefRect& rect)> OnPopupSize;
  // `result` true when screenX and screenY were written.
  std::function<void(int32_t viewX, int32_t viewY, int32_t& screenX, int32_t& screenY, bool& result)>
      OnGetScreenPoint;
  // `aResult` false on entry; true tells the engine the change was handled.
  std::function<void(TCefCursorHandle cursor, TCefCursorType cursorType, const TCefCursorInfo* customCursorInfo,
                     bool& aResult)>
      OnCursorChange;
  std::function<void(const TCefRange& selectedRange, std::span<const TCefRect> characterBounds)>
      OnIMECompositionRangeChanged;
  std::function<void(int level, const std::string& message, const std::string& source, int line, bool& result)>
      OnConsoleMessage;
  std::function<void()> OnBeforeClose;
  std::function<void(const TCefFrameId& frame, int errorCode, const std::string& errorText,
                     const std::string& failedUrl)>
      OnLoadError;
  // `result` true cancels the new tab or window.
  std::function<void(const std::string& targetUrl, TCefWindowOpenDisposition targetDisposition, bool userGesture,
                     bool& result)>
      OnBeforePopup;
  std::function<void(std::string& text, bool& result)> OnTooltip;

 private:
  // IEngineClient: nothing a handler throws may reach the engine.
  void EnginePaint(TCefPaintElementType kind, std::span<const TCefRect> dirtyRects, const void* buffer,
                   int width, int height) override;
  TCefRect EngineGetViewRect() override;
  bool EngineGetScreenInfo(TCefScreenInfo& screenInfo) override;
  void EnginePopupShow(bool show) override;
  void EnginePopupSize(const TCefRect& rect) override;
  bool EngineGetScreenPoint(int viewX, int viewY, int& screenX, int& screenY) override;
  void EngineCursorChange(TCefCursorType cursorType) override;
  void EngineIMECompositionRangeChanged(const TCefRange& selectedRange,
                                        std::span<const TCefRect> characterBounds) override;
  bool EngineConsoleMessage(int level, const std::string& message, const std::string& source, int line) override;
  void EngineBeforeClose() override;
  void EngineLoadError(const TCefFrameId& frame, int errorCode, const std::string& errorText,
                       const std::string& failedUrl) override;
  bool EngineBeforePopup(const std::string& targetUrl, TCefWindowOpenDisposition disposition,
                         bool userGesture) override;
  bool EngineTooltip(std::string& text) override;

  template <typename TCall>
  void WithBrowser(TCall&& call) const;

  IEngineBackend& FBackend;
};

}  // namespace lv
