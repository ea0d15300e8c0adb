// The client's commands, carried out on the engine thread: navigation and script, input and
// where it goes, and the view's size.
#include <algorithm>
#include <cstdio>

#include "platform/cef/devtools/url_schemes.h"
#include "platform/cef/real/engine.h"
#include "platform/cef/units.h"
#include "platform/process/posix_basics.h"

namespace lv {

namespace {

constexpr int kResizeFallbackMs = 1000;
// How long the browser may take to handle the X pointer's arrival in its window.
constexpr int kPointerArrivalLimitMs = 2000;

}  // namespace

void TRealEngine::LoadURL(const std::string& url) {
  PostForBrowser([this, url] {
    // Refused here, unsent: the browser would take seconds over a message it then refuses anyway.
    if (url.size() > kMaxUrlBytes) return RefuseUrl(url);
    // Another program's scheme or the browser's own page: refused as the engine refuses it, with
    // no navigation that could reach the desktop or show the browser's pages.
    if (const auto refusal = RefusedScheme(url)) return RefuseUrl(url, refusal->Code, std::string(refusal->Name));
    FSession.Navigate(url, {}, [this, url] { RefuseUrl(url); });
  });
}

void TRealEngine::RefuseUrl(const std::string& url, int code, const std::string& name) {
  // Refused without a load, so no load error of the browser's own follows: the window hears the
  // one it would have raised, for the page's main frame (named as its target).
  if (FRelay.Client() && !FAttach.TargetId().empty())
    FRelay.Client()->EngineLoadError(FAttach.TargetId(), code, name, url);
}

void TRealEngine::LoadString(const std::string& html, const TCefFrameId& frame) {
  PostForBrowser([this, html, frame] { FTargets.LoadString(html, frame, SteadyNowMs()); });
}

void TRealEngine::SetExtraHeaders(const TCefHeaderList& headers) {
  // Not tied to the browser: headers set before it exists apply to its first request.
  Post([this, headers] { FTargets.SetExtraHeaders(headers); });
}

void TRealEngine::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  PostForBrowser([this, code, scriptUrl, startLine] {
    std::string expression = code;
    // Names the script in console lines and stack traces, as the engine's own call would.
    if (!scriptUrl.empty() && scriptUrl.find_first_of(" \t\r\n\"'") == std::string::npos)
      expression += "\n//# sourceURL=" + scriptUrl;
    FSession.Evaluate(expression, [this, scriptUrl, startLine](const TScriptException& exception) {
      if (!FRelay.Client()) return;
      FRelay.Client()->EngineConsoleMessage(LOGSEVERITY_ERROR, exception.Text, scriptUrl,
                                            exception.LineNumber + std::max(startLine, 1));
    });
  });
}

void TRealEngine::WasResized() {
  PostForBrowser([this] { ApplyViewSize(); });
}

void TRealEngine::Invalidate(TCefPaintElementType kind) {
  PostForBrowser([this, kind] { FDisplay.Invalidate(kind == PET_POPUP ? TXSurface::Popup : TXSurface::Main); });
}

void TRealEngine::SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                      int clickCount) {
  PostInput([this, event, button, mouseUp, clickCount] {
    if (!mouseUp) FTargets.NoteClick(button, event.modifiers, SteadyNowMs());
    const TInputRoute route = FInput.Popup().Click(event.x, event.y, button, mouseUp, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) FSession.MouseClick(event, button, mouseUp, clickCount);
  });
}

void TRealEngine::SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) {
  PostInput([this, event, mouseLeave] {
    const TInputRoute route = FInput.Popup().Move(event.x, event.y, mouseLeave, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) SendMouseMove(event, mouseLeave);
  });
}

void TRealEngine::SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) {
  PostInput([this, event, deltaX, deltaY] {
    const TInputRoute route = FInput.Popup().Wheel(event.x, event.y, deltaY, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) FSession.MouseWheel(event, deltaX, deltaY);
  });
}

void TRealEngine::SendKeyEvent(const TCefKeyEvent& event) {
  PostInput([this, event] {
    std::string text;
    if (event.kind == KEYEVENT_CHAR) {
      // A character event carries its character in windows_key_code when `character` is unset,
      // as the host's "KeyPress" and the window's character messages do.
      const char16_t unit = event.character ? event.character : static_cast<char16_t>(event.windows_key_code);
      auto joined = FInput.Joiner().Push(unit);
      if (!joined) return;
      text = std::move(*joined);
    }
    FSession.Key(event, text);
  });
}

void TRealEngine::SendFocusEvent(bool setFocus) {
  PostForBrowser([this, setFocus] {
    // The page has no X focus; emulated focus is what makes it (un)focused.
    FSession.SetFocusEmulation(setFocus);
  });
}

void TRealEngine::IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray&,
                                    const TCefRange& replacementRange, const TCefRange& selectionRange) {
  // The protocol takes no clause underlines: the page draws its own composition underline.
  PostForBrowser([this, text, replacementRange, selectionRange] {
    FSession.ImeSetComposition(text, replacementRange, selectionRange);
  });
}

void TRealEngine::IMECommitText(const std::string& text, const TCefRange& replacementRange, int32_t) {
  PostForBrowser([this, text, replacementRange] { FSession.ImeCommit(text, replacementRange); });
}

void TRealEngine::IMECancelComposition() {
  PostForBrowser([this] { FSession.ImeCancel(); });
}

void TRealEngine::SetCursorTracking(bool track) {
  Post([this, track] {
    if (!FInput.SetCursorTracking(track)) return;
    // Away from the page again, so that no hover comes from the X pointer while nobody looks.
    if (!track && FInput.Popup().PointerFree()) FDisplay.ParkPointer();
  });
}

TResult<> TRealEngine::SizeScreen(int width, int height) {
  if (auto set = FDisplay.SetMonitorSize(width, height); !set) return set;
  FChildren.Xvfb().ReleaseFramebuffer(width, height);
  return {};
}

void TRealEngine::ApplyViewSize() {
  if (!FRelay.Client()) return;
  ApplyView(FView.ViewSized(FRelay.Client()->EngineGetViewRect(), FDisplay.MainWindowRect()));
}

void TRealEngine::ApplyView(const std::vector<TViewAction>& actions) {
  for (const TViewAction& action : actions) {
    switch (action.Kind) {
      case TViewAction::TKind::SizeScreen:
        ResizeScreen(action.Width, action.Height);
        break;
      case TViewAction::TKind::ResizeWindow:
        ResizeWindow(action);
        break;
      case TViewAction::TKind::KeepMainSize:
        FDisplay.KeepMainSize();
        break;
      case TViewAction::TKind::InvalidateMain:
        FDisplay.Invalidate(TXSurface::Main);
        break;
      case TViewAction::TKind::StartPainting:
        FDisplay.StartPainting();
        break;
    }
  }
}

void TRealEngine::ResizeScreen(int width, int height) {
  if (FDisplay.Broken()) return;
  if (const TResult<> sized = SizeScreen(width, height); !sized)
    std::fprintf(stderr, "lanternview: the page's screen stays as it was: %s\n", ToString(sized.Error()).c_str());
}

void TRealEngine::ResizeWindow(const TViewAction& resize) {
  auto fallback = [this, serial = resize.Serial] { ApplyView(FView.ResizeFallback(serial)); };
  WithWindowId([this, resize, fallback](int windowId) {
    if (!windowId) {
      fallback();
      return;
    }
    FDisplay.ExpectMainResize(resize.Width, resize.Height, resize.Slack);
    FSession.SetWindowSize(windowId, resize.BoundsWidth, resize.BoundsHeight,
                           [this, fallback] { FLoop.After(kResizeFallbackMs, fallback); });
  });
}

void TRealEngine::WithWindowId(std::function<void(int)> then) {
  if (FAttach.WindowId()) {
    then(FAttach.WindowId());
    return;
  }
  FSession.GetWindowForTarget(FAttach.TargetId(), [this, then](std::optional<int> windowId) {
    if (windowId) FAttach.SetWindowId(*windowId);
    then(FAttach.WindowId());
  });
}

void TRealEngine::ApplyPointer(const std::vector<TPointerAction>& actions) {
  for (const TPointerAction& action : actions) {
    switch (action.Kind) {
      case TPointerAction::TKind::Move: {
        const TCefPoint at = ViewToScreen(action.X, action.Y);
        FDisplay.PointerMove(at.x, at.y);
        break;
      }
      case TPointerAction::TKind::Press:
        FDisplay.PointerButton(action.Button, true);
        break;
      case TPointerAction::TKind::Release:
        FDisplay.PointerButton(action.Button, false);
        break;
      case TPointerAction::TKind::Park:
        FDisplay.ParkPointer();
        break;
    }
  }
}

void TRealEngine::SendMouseMove(const TCefMouseEvent& event, bool mouseLeave) {
  // The cursor is reported only while the X pointer lies in the browser's window. It is brought to
  // the point this move goes to, so its arrival (a real move the page sees) visits no other point.
  // The X server and the pipe reach the browser by different ways: later input waits until the
  // arrival is surely handled, so that no move or press overtakes it.
  if (!mouseLeave && FInput.CursorTracking()) {
    const TCefPoint at = ViewToScreen(event.x, event.y);
    if (FDisplay.BringPointerIn(at)) {
      // The browser answers a ping after the X events that reached it before: the arrival is
      // handled then. A browser too busy to answer gets the held input after a while all the same.
      const uint64_t serial = FInput.HoldForArrival(event);
      const int limitMs = FDisplay.Ping(static_cast<unsigned long>(serial)) ? kPointerArrivalLimitMs : 0;
      FLoop.After(limitMs, [this, serial] { PointerArrived(serial); });
    }
  }
  FSession.MouseMove(event, mouseLeave);
}

void TRealEngine::PointerArrived(uint64_t serial) {
  const auto event = FInput.Arrived(serial);
  if (!event) return;
  // Once more after the arrival, before anything held: the browser then takes the page's cursor
  // from this move rather than from the arrival (measured: without it the first cursor was now
  // and then never reported).
  if (DeliversToClient()) FSession.MouseMove(*event, false);
  ReleaseHeldInput();
}

void TRealEngine::XPong(unsigned long serial) { PointerArrived(serial); }

void TRealEngine::PostInput(TTask task) {
  PostForBrowser([this, task = std::move(task)]() mutable {
    if (auto now = FInput.Admit(std::move(task))) (*now)();
  });
}

void TRealEngine::ReleaseHeldInput() {
  while (auto task = FInput.NextReleased())
    if (DeliversToClient()) (*task)();
}

std::optional<TCefRect> TRealEngine::PopupInView() const { return FRelay.PopupInView(FDisplay.MainWindowRect()); }

TCefPoint TRealEngine::ViewToScreen(int x, int y) const {
  const TCefRect main = FDisplay.MainWindowRect();
  return {main.x + LogicalToDevice(x, FScale), main.y + LogicalToDevice(y, FScale)};
}

}  // namespace lv
