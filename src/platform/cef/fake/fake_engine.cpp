#include "platform/cef/fake/fake_engine.h"

#include <sstream>

namespace lv {
namespace {

std::string Describe(const TCefMouseEvent& e) {
  std::ostringstream s;
  s << e.x << "," << e.y << " mod " << e.modifiers;
  return s.str();
}

}  // namespace

void TFakeEngine::Record(std::string call) {
  std::lock_guard lock(FLock);
  FCalls.push_back(std::move(call));
}

std::vector<std::string> TFakeEngine::Calls() const {
  std::lock_guard lock(FLock);
  return FCalls;
}

void TFakeEngine::ClearCalls() {
  std::lock_guard lock(FLock);
  FCalls.clear();
}

TResult<> TFakeEngine::Start(const TEngineSettings& settings) {
  FSettings = settings;
  if (DuringStart) DuringStart(settings);
  return StartResult;
}

void TFakeEngine::Shutdown() { FShutDown = true; }

bool TFakeEngine::CreateBrowser(IEngineClient* client, const TBrowserSettings& settings) {
  ++FCreateAttempts;
  if (!Ready || FClient) return false;
  FClient = client;
  FBrowserSettings = settings;
  Record("CreateBrowser");
  return true;
}

bool TFakeEngine::BrowserExists() const { return FClient != nullptr; }

void TFakeEngine::CloseBrowser(bool forceClose) { Record(std::string("CloseBrowser ") + (forceClose ? "force" : "ask")); }
void TFakeEngine::LoadURL(const std::string& url) { Record("LoadURL " + url); }
void TFakeEngine::LoadString(const std::string& html, const TCefFrameId& frame) {
  Record("LoadString " + frame + " " + html);
}
void TFakeEngine::SetExtraHeaders(const TCefHeaderList& headers) {
  std::string call = "SetExtraHeaders";
  for (const auto& [name, value] : headers) call += " " + name + ":" + value;
  Record(std::move(call));
}
void TFakeEngine::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  Record("ExecuteJavaScript " + code + " @" + scriptUrl + ":" + std::to_string(startLine));
}
void TFakeEngine::WasResized() { Record("WasResized"); }
void TFakeEngine::Invalidate(TCefPaintElementType kind) { Record("Invalidate " + std::to_string(kind)); }
void TFakeEngine::SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                      int clickCount) {
  Record("MouseClick " + Describe(event) + " button " + std::to_string(button) + (mouseUp ? " up" : " down") +
         " count " + std::to_string(clickCount));
}
void TFakeEngine::SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) {
  Record("MouseMove " + Describe(event) + (mouseLeave ? " leave" : ""));
}
void TFakeEngine::SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) {
  Record("MouseWheel " + Describe(event) + " delta " + std::to_string(deltaX) + "," + std::to_string(deltaY));
}
void TFakeEngine::SendKeyEvent(const TCefKeyEvent& event) {
  Record("Key kind " + std::to_string(event.kind) + " code " + std::to_string(event.windows_key_code) + " char " +
         std::to_string(static_cast<int>(event.character)) + " mod " + std::to_string(event.modifiers) +
         " sys " + std::to_string(event.is_system_key));
}
void TFakeEngine::IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray& underlines,
                                    const TCefRange& replacementRange, const TCefRange& selectionRange) {
  Record("IMESetComposition " + text + " underlines " + std::to_string(underlines.size()) + " replace " +
         std::to_string(replacementRange.from) + "-" + std::to_string(replacementRange.to_) + " select " +
         std::to_string(selectionRange.from) + "-" + std::to_string(selectionRange.to_));
}
void TFakeEngine::IMECommitText(const std::string& text, const TCefRange&, int32_t relativeCursorPos) {
  Record("IMECommitText " + text + " cursor " + std::to_string(relativeCursorPos));
}
void TFakeEngine::WasHidden(bool hidden) { Record(std::string("WasHidden ") + (hidden ? "true" : "false")); }
void TFakeEngine::SendFocusEvent(bool setFocus) { Record(std::string("Focus ") + (setFocus ? "on" : "off")); }

}  // namespace lv
