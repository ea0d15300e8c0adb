#include "platform/cef/x11/x11_window_manager.h"

#include <type_traits>

#include "platform/cef/x11/x11_screen.h"
#include "platform/process/posix_basics.h"

namespace lv {

namespace {

constexpr char kBrowserWindowClass[] = "Chromium-browser";

static_assert(std::is_same_v<Window, TXWindowId>);
static_assert(kXConfigX == CWX && kXConfigY == CWY && kXConfigWidth == CWWidth && kXConfigHeight == CWHeight &&
              kXConfigBorder == CWBorderWidth && kXConfigSibling == CWSibling && kXConfigStackMode == CWStackMode);

}  // namespace

void TXWindowManager::TakeRedirect() {
  // Only one client may hold the redirect; without it, windows that map are taken off the screen
  // as they map instead.
  XSelectInput(FLink.Dpy(), FLink.Root(), SubstructureNotifyMask | SubstructureRedirectMask);
  XSync(FLink.Dpy(), False);
  XWindowAttributes rootAttributes;
  if (!XGetWindowAttributes(FLink.Dpy(), FLink.Root(), &rootAttributes) ||
      (rootAttributes.your_event_mask & SubstructureRedirectMask) == 0)
    XSelectInput(FLink.Dpy(), FLink.Root(), SubstructureNotifyMask);
}

bool TXWindowManager::IsBrowserWindow(Window AWindow) const {
  bool matches = FLink.ClassName(AWindow) == kBrowserWindowClass;
  if (!matches && FBrowserPid > 0) {
    XWindowAttributes attributes;
    // The browser's hidden helper windows are tiny and unmapped; its own window is neither.
    matches = FLink.CardinalProperty(AWindow, FLink.Atoms().WmPid) == FBrowserPid &&
              XGetWindowAttributes(FLink.Dpy(), AWindow, &attributes) && attributes.map_state == IsViewable &&
              attributes.width > 10 && attributes.height > 10;
  }
  return matches;
}

// A new tab's or popup's window, which the engine closes at once, is never mapped: nothing of
// it reaches the screen, so no capture can hold it. The first browser window is the page's.
bool TXWindowManager::OnMapRequest(Window AWindow) {
  if (FRules.WantsPage(FCapture.MainId()) && IsBrowserWindow(AWindow)) FRules.GrantPage(AWindow);
  if (!FRules.IsPage(AWindow, FCapture.MainId())) return false;
  Display* dpy = FLink.Dpy();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, AWindow, &attributes)) return true;
  const TXSize size = FRules.MapPage({attributes.width, attributes.height}, SteadyNowMs());
  if (size != TXSize(attributes.width, attributes.height))
    XResizeWindow(dpy, AWindow, static_cast<unsigned>(size.first), static_cast<unsigned>(size.second));
  if (!FDrawWatch) {
    // Watched before it shows, as its first drawing may come before we read its MapNotify. With
    // a background, the server would fill the window at each map and resize, and a capture
    // would take that fill for the browser's drawing.
    FDrawWatch = XDamageCreate(dpy, AWindow, XDamageReportRawRectangles);
    XSetWindowAttributes noBackground{};
    noBackground.background_pixmap = None;
    XChangeWindowAttributes(dpy, AWindow, CWBackPixmap, &noBackground);
  }
  if (FPointer.RestMapped()) {
    XWindowChanges below{};
    below.sibling = FPointer.Rest();
    below.stack_mode = Below;
    XConfigureWindow(dpy, AWindow, CWSibling | CWStackMode, &below);
  }
  XMapWindow(dpy, AWindow);
  FPointer.SayLeft();
  return true;
}

void TXWindowManager::OnConfigureRequest(const XConfigureRequestEvent& ARequest) {
  const TCefRect& main = FCapture.MainRect();
  const TXConfigureGrant grant =
      FRules.Configure({ARequest.window, ARequest.value_mask, ARequest.width, ARequest.height}, FCapture.MainId(),
                       {main.width, main.height}, SteadyNowMs());
  if (grant.AnswerRefusal) AnswerRefusedConfigure(ARequest.window);
  XWindowChanges changes{};
  changes.x = ARequest.x;
  changes.y = ARequest.y;
  changes.width = grant.Width;
  changes.height = grant.Height;
  changes.border_width = ARequest.border_width;
  changes.sibling = ARequest.above;
  changes.stack_mode = ARequest.detail;
  XConfigureWindow(FLink.Dpy(), ARequest.window, static_cast<unsigned>(grant.Mask), &changes);
}

void TXWindowManager::AnswerRefusedConfigure(Window AWindow) {
  const TCefRect& main = FCapture.MainRect();
  XConfigureEvent notify{};
  notify.type = ConfigureNotify;
  notify.display = FLink.Dpy();
  notify.event = AWindow;
  notify.window = AWindow;
  notify.x = main.x;
  notify.y = main.y;
  notify.width = main.width;
  notify.height = main.height;
  notify.override_redirect = False;
  XSendEvent(FLink.Dpy(), AWindow, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&notify));
}

void TXWindowManager::OnCirculateRequest(const XCirculateRequestEvent& ARequest) {
  if (ARequest.parent != FLink.Root() || !FRules.MayRestack(ARequest.window, FCapture.MainId())) return;
  if (ARequest.place == PlaceOnTop)
    XRaiseWindow(FLink.Dpy(), ARequest.window);
  else
    XLowerWindow(FLink.Dpy(), ARequest.window);
}

void TXWindowManager::OnDamage(const XDamageNotifyEvent& ADamage) {
  if (ADamage.damage == FDrawWatch) FRules.Drew({ADamage.geometry.width, ADamage.geometry.height});
}

void TXWindowManager::ForgetDrawWatch(bool AWindowExists) {
  if (FLink.Usable() && FDrawWatch && AWindowExists) XDamageDestroy(FLink.Dpy(), FDrawWatch);
  FDrawWatch = 0;
  FRules.ForgetDraw();
}

TResult<> TXWindowManager::SetMonitorSize(int AWidth, int AHeight) {
  if (!FLink.Usable()) return TError{TErrorCode::DisplayFailed, "no X connection"};
  if (FRules.Monitor() == TXSize(AWidth, AHeight)) return {};
  if (auto set = lv::SetMonitorSize(FLink.Dpy(), AWidth, AHeight, FMonitorMode); !set) return set;
  FRules.SetMonitor(AWidth, AHeight);
  return {};
}

}  // namespace lv
