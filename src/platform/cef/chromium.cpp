/*
 * Stands between the application and the engine backend, in both directions. Most calls from the
 * application pass through WithBrowser, which drops them while the backend has no browser;
 * CreateBrowser, SetExtraHeaders and SetCursorTracking reach the backend directly. CreateBrowser
 * also hands this object to the backend, and the Engine methods turn events into the application's
 * On handlers. They run these inside Guarded, so a handler's exception ends here, and a query
 * whose handler is not set answers with its default.
 */
#include "platform/cef/chromium.h"

#include <cstdio>
#include <exception>

namespace lv {

namespace {

// A handler's failure must not reach the engine; it leaves a line on stderr instead, so that it
// is not lost without a word. False when the handler failed.
template <typename TCall>
bool Guarded(const char* handler, TCall&& call) noexcept {
  // The function is noexcept, so an exception that got past both catch blocks would end the
  // process. The second block takes what is not derived from std::exception and has no message to
  // print.
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lanternview: the %s handler failed: %s\n", handler, e.what());
  } catch (...) {
    std::fprintf(stderr, "lanternview: the %s handler failed\n", handler);
  }
  return false;
}

}  // namespace

bool TChromium::CreateBrowser() {
  TBrowserSettings settings;
  // 0 means no colour was chosen and keeps the default of TBrowserSettings.
  if (Options.BackgroundColor != 0) settings.BackgroundColor = Options.BackgroundColor;
  return FBackend.CreateBrowser(this, settings);
}

// Asks the backend each time instead of keeping a flag, so the answer cannot lag behind the
// browser's state.
bool TChromium::Initialized() const { return FBackend.BrowserExists(); }

// Every operation does nothing before the browser exists, as the engine would.
template <typename TCall>
void TChromium::WithBrowser(TCall&& call) const {
  // A dropped call is not queued: a LoadURL made too early is not repeated once the browser
  // exists.
  if (FBackend.BrowserExists()) call(FBackend);
}

void TChromium::CloseBrowser(bool forceClose) {
  WithBrowser([&](IEngineBackend& b) { b.CloseBrowser(forceClose); });
}
void TChromium::LoadURL(const std::string& url) {
  WithBrowser([&](IEngineBackend& b) { b.LoadURL(url); });
}
void TChromium::LoadString(const std::string& html, const TCefFrameId& frame) {
  // An empty page or an empty frame id is ignored even when the browser exists, so this cannot be
  // used to blank a frame.
  if (html.empty() || frame.empty()) return;
  WithBrowser([&](IEngineBackend& b) { b.LoadString(html, frame); });
}
void TChromium::SetExtraHeaders(const TCefHeaderList& headers) {
  // Not held back by WithBrowser, so headers set before the browser exists still reach the
  // backend.
  FBackend.SetExtraHeaders(headers);
}
void TChromium::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  WithBrowser([&](IEngineBackend& b) { b.ExecuteJavaScript(code, scriptUrl, startLine); });
}
void TChromium::WasResized() {
  WithBrowser([&](IEngineBackend& b) { b.WasResized(); });
}
void TChromium::Invalidate(TCefPaintElementType kind) {
  WithBrowser([&](IEngineBackend& b) { b.Invalidate(kind); });
}
void TChromium::SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                    int clickCount) {
  WithBrowser([&](IEngineBackend& b) { b.SendMouseClickEvent(event, button, mouseUp, clickCount); });
}
void TChromium::SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) {
  WithBrowser([&](IEngineBackend& b) { b.SendMouseMoveEvent(event, mouseLeave); });
}
void TChromium::SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) {
  WithBrowser([&](IEngineBackend& b) { b.SendMouseWheelEvent(event, deltaX, deltaY); });
}
void TChromium::SendKeyEvent(const TCefKeyEvent& event) {
  WithBrowser([&](IEngineBackend& b) { b.SendKeyEvent(event); });
}
void TChromium::SendFocusEvent(bool setFocus) {
  WithBrowser([&](IEngineBackend& b) { b.SendFocusEvent(setFocus); });
}

void TChromium::WasHidden(bool hidden) {
  WithBrowser([&](IEngineBackend& b) { b.WasHidden(hidden); });
}
void TChromium::NotifyMoveOrResizeStarted() {
  WithBrowser([&](IEngineBackend& b) { b.NotifyMoveOrResizeStarted(); });
}
void TChromium::SendCaptureLostEvent() {
  WithBrowser([&](IEngineBackend& b) { b.SendCaptureLostEvent(); });
}

void TChromium::IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray& underlines,
                                  const TCefRange& replacementRange, const TCefRange& selectionRange) {
  WithBrowser([&](IEngineBackend& b) { b.IMESetComposition(text, underlines, replacementRange, selectionRange); });
}
void TChromium::IMECommitText(const std::string& text, const TCefRange& replacementRange, int32_t relativeCursorPos) {
  WithBrowser([&](IEngineBackend& b) { b.IMECommitText(text, replacementRange, relativeCursorPos); });
}
void TChromium::IMECancelComposition() {
  WithBrowser([&](IEngineBackend& b) { b.IMECancelComposition(); });
}
void TChromium::SetCursorTracking(bool track) {
  // Goes straight to the backend too, whether or not a browser exists.
  FBackend.SetCursorTracking(track);
}

void TChromium::EnginePaint(TCefPaintElementType kind, std::span<const TCefRect> dirtyRects, const void* buffer,
                            int width, int height) {
  Guarded("OnPaint", [&] {
    // The buffer and the rectangles are handed on without a copy being made here. The test for a
    // set handler keeps an unused event from being reported as a failure.
    if (OnPaint) OnPaint(kind, dirtyRects, buffer, width, height);
  });
}

TCefRect TChromium::EngineGetViewRect() {
  // Without a handler the engine gets a view of 1 x 1, not an empty one. Whatever a handler wrote
  // before it failed stays in the rectangle.
  TCefRect rect{0, 0, 1, 1};
  Guarded("OnGetViewRect", [&] {
    if (OnGetViewRect) OnGetViewRect(rect);
  });
  return rect;
}

bool TChromium::EngineGetScreenInfo(TCefScreenInfo& screenInfo) {
  bool result = false;
  const bool ran = Guarded("OnGetScreenInfo", [&] {
    if (OnGetScreenInfo) OnGetScreenInfo(screenInfo, result);
  });
  // A handler that sets the result to true and then throws still yields false, though its changes
  // to screenInfo remain.
  return ran && result;
}

void TChromium::EnginePopupShow(bool show) {
  Guarded("OnPopupShow", [&] {
    if (OnPopupShow) OnPopupShow(show);
  });
}

void TChromium::EnginePopupSize(const TCefRect& rect) {
  Guarded("OnPopupSize", [&] {
    if (OnPopupSize) OnPopupSize(rect);
  });
}

bool TChromium::EngineGetScreenPoint(int viewX, int viewY, int& screenX, int& screenY) {
  bool result = false;
  const bool ran = Guarded("OnGetScreenPoint", [&] {
    // The handler works on copies, so the caller's coordinates change only when it reports
    // success; if it refuses or throws, they keep their old values.
    int32_t x = screenX, y = screenY;
    if (OnGetScreenPoint) OnGetScreenPoint(viewX, viewY, x, y, result);
    if (result) {
      screenX = x;
      screenY = y;
    }
  });
  return ran && result;
}

void TChromium::EngineCursorChange(TCefCursorType cursorType) {
  Guarded("OnCursorChange", [&] {
    bool handled = false;
    // The handler gets no cursor handle and no custom picture, even for CT_CUSTOM. What it writes
    // to handled is not passed back.
    if (OnCursorChange) OnCursorChange(0, cursorType, nullptr, handled);
  });
}

void TChromium::EngineIMECompositionRangeChanged(const TCefRange& selectedRange,
                                                 std::span<const TCefRect> characterBounds) {
  Guarded("OnIMECompositionRangeChanged", [&] {
    if (OnIMECompositionRangeChanged) OnIMECompositionRangeChanged(selectedRange, characterBounds);
  });
}

bool TChromium::EngineConsoleMessage(int level, const std::string& message, const std::string& source, int line) {
  bool result = false;
  Guarded("OnConsoleMessage", [&] {
    if (OnConsoleMessage) OnConsoleMessage(level, message, source, line, result);
  });
  // Unlike in the two screen queries, an answer given before the handler failed still counts: true
  // followed by an exception returns true.
  return result;
}

void TChromium::EngineBeforeClose() {
  Guarded("OnBeforeClose", [&] {
    if (OnBeforeClose) OnBeforeClose();
  });
}

void TChromium::EngineLoadError(const TCefFrameId& frame, int errorCode, const std::string& errorText,
                                const std::string& failedUrl) {
  Guarded("OnLoadError", [&] {
    if (OnLoadError) OnLoadError(frame, errorCode, errorText, failedUrl);
  });
}

bool TChromium::EngineBeforePopup(const std::string& targetUrl, TCefWindowOpenDisposition disposition,
                                  bool userGesture) {
  bool result = false;
  Guarded("OnBeforePopup", [&] {
    if (OnBeforePopup) OnBeforePopup(targetUrl, disposition, userGesture, result);
  });
  // False when no handler is set; as with console messages, an answer set before an exception is
  // kept.
  return result;
}

bool TChromium::EngineTooltip(std::string& text) {
  bool result = false;
  Guarded("OnTooltip", [&] {
    // The text is passed by reference, so the handler can rewrite the caller's string in place,
    // whatever result it gives.
    if (OnTooltip) OnTooltip(text, result);
  });
  return result;
}

}  // namespace lv
