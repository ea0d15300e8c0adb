#include "platform/cef/x11/x11_stray_windows.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/posix_basics.h"

namespace lv {

namespace {

// How long frames stay held after a context menu went away when the browser does not repaint
// what the menu covered.
constexpr int kMenuRepaintLimitMs = 500;
// A dialog that was asked to close may shade the page until it is gone; should it never go, the
// frames come back after this.
constexpr int kDialogHoldLimitMs = 2000;
// The browser takes a dialog's shade off the page a few paints after the dialog has gone.
constexpr int kDialogShadeMs = 150;
// A dialog is left alone this long before it is asked to close, and then asked again as often:
// the page's own dialogs (alert, confirm) are answered over the protocol and go by themselves.
constexpr int kDialogAskMs = 250;

// Scans the queued events without taking any out: the windows mapped on the root.
struct TQueuedMaps {
  Window Root;
  std::vector<std::pair<Window, bool>> Windows;  // with their override-redirect flag
};
Bool NoteQueuedMap(Display*, XEvent* event, XPointer argument) {
  auto* maps = reinterpret_cast<TQueuedMaps*>(argument);
  if (event->type == MapNotify && event->xmap.event == maps->Root)
    maps->Windows.emplace_back(event->xmap.window, event->xmap.override_redirect != 0);
  return False;
}

}  // namespace

TXWindowKind TXStrayWindows::Classify(Window AWindow, bool AOverrideRedirect) const {
  const TXAtoms& atoms = FLink.Atoms();
  TXWindowTraits traits;
  traits.IsPage = FRules.IsPage(AWindow, FCapture.MainId());
  traits.OverrideRedirect = AOverrideRedirect;
  const auto types = FLink.AtomList(AWindow, atoms.WindowType);
  const auto has = [](const std::vector<Atom>& list, Atom atom) {
    return std::find(list.begin(), list.end(), atom) != list.end();
  };
  traits.TypeMenu = has(types, atoms.WindowTypeMenu);
  traits.TypeTooltip = has(types, atoms.WindowTypeTooltip);
  traits.StateAbove = has(FLink.AtomList(AWindow, atoms.WmState), atoms.WmStateAbove);
  if (!AOverrideRedirect) traits.Role = FLink.TextProperty(AWindow, atoms.WindowRole, XA_STRING);
  return ClassifyWindow(traits);
}

void TXStrayWindows::WatchProperties(Window AWindow) {
  // The context menu could gain its "above" state after mapping.
  XSelectInput(FLink.Dpy(), AWindow, PropertyChangeMask);
}

void TXStrayWindows::AddMenu(Window AWindow) { FMenus[AWindow] = FLink.ScreenRect(AWindow); }

void TXStrayWindows::CloseMenus() {
  if (!FLink.Usable() || FMenus.empty()) return;
  // A click outside the menus cancels them; their grab keeps it from the page. On the pointer's
  // rest, or on the view's bottom-right pixel when a menu covers that.
  const bool covered = std::any_of(FMenus.begin(), FMenus.end(), [](const auto& menu) {
    return menu.second.x <= 0 && menu.second.y <= 0 && menu.second.x + menu.second.width > 0 &&
           menu.second.y + menu.second.height > 0;
  });
  const auto [monitorWidth, monitorHeight] = FRules.Monitor();
  if (covered) {
    FPointer.ClickOutside(std::max(monitorWidth, 1) - 1, std::max(monitorHeight, 1) - 1);
  } else {
    FPointer.ClickOutside(0, 0);
  }
}

// A window over the page that never belongs in a frame and that nothing closes the way a click
// closes a menu: a tooltip (the browser maps it again for the next one), or the window of a new
// tab or popup, mapped before the engine has closed its target. Taken off the screen at once.
void TXStrayWindows::TakeOffScreen(Window AWindow) {
  FWindows[AWindow] = FLink.ScreenRect(AWindow);
  XUnmapWindow(FLink.Dpy(), AWindow);
}

// The menu's pixels stay on the screen until the browser repaints what lay under it (X capture
// reads the screen, and the window has no background for the server to fill in): frames stay
// held until damage has covered that part, or for kMenuRepaintLimitMs at most.
void TXStrayWindows::ShadowOf(const TCefRect& AScreenRect) {
  if (!FCapture.MainWatched()) return;
  const TCefRect& main = FCapture.MainRect();
  const int x1 = std::max(AScreenRect.x, main.x), y1 = std::max(AScreenRect.y, main.y);
  const int x2 = std::min(AScreenRect.x + AScreenRect.width, main.x + main.width);
  const int y2 = std::min(AScreenRect.y + AScreenRect.height, main.y + main.height);
  if (x2 <= x1 || y2 <= y1) return;
  // What was drawn while the menu was up lies in the full paint that ends the hold; only damage
  // that comes after this point can repaint the shadow.
  FCapture.DropMainDamage();
  Display* dpy = FLink.Dpy();
  XRectangle covered{static_cast<short>(x1 - main.x), static_cast<short>(y1 - main.y),
                     static_cast<unsigned short>(x2 - x1), static_cast<unsigned short>(y2 - y1)};
  if (!FMenuShadow) FMenuShadow = XFixesCreateRegion(dpy, nullptr, 0);
  XserverRegion added = XFixesCreateRegion(dpy, &covered, 1);
  XFixesUnionRegion(dpy, FMenuShadow, FMenuShadow, added);
  XFixesDestroyRegion(dpy, added);
  FMenuShadowDeadline = SteadyNowMs() + kMenuRepaintLimitMs;
}

// Takes the damage that arrived since the menu closed off the shadow; ends the hold with one
// full paint once nothing is left or the time is up.
void TXStrayWindows::WearShadow() {
  if (FDialogShadowPending && !DialogHolds()) {
    FDialogShadowPending = false;
    FDialogs.clear();  // gone, or past the limit: no longer asked
    ShadowOf(FCapture.MainRect());
  }
  if (!FMenuShadow || FCapture.UiHeld() || !FMenus.empty() || !FWindows.empty() || DialogHolds()) return;
  Display* dpy = FLink.Dpy();
  bool gone = SteadyNowMs() >= FMenuShadowDeadline || !FCapture.MainWatched();
  if (!gone) {
    if (const XserverRegion damage = FCapture.TakeMainDamage()) {
      XFixesSubtractRegion(dpy, FMenuShadow, FMenuShadow, damage);
      int count = 0;
      XRectangle* left = XFixesFetchRegion(dpy, FMenuShadow, &count);
      if (left) XFree(left);
      gone = count == 0;
    }
  }
  if (!gone) return;
  XFixesDestroyRegion(dpy, FMenuShadow);
  FMenuShadow = 0;
  FCapture.PaintMainWhole();
}

bool TXStrayWindows::Holding() const {
  return !FMenus.empty() || !FWindows.empty() || FMenuShadow || DialogHolds();
}

// True when a window that never belongs in a frame was mapped before the capture just taken:
// the server answers in order, so its MapNotify is queued by the time the capture's reply is in.
bool TXStrayWindows::StrayMappedDuringCapture() {
  TQueuedMaps maps{FLink.Root(), {}};
  XEvent unused;
  XCheckIfEvent(FLink.Dpy(), &unused, NoteQueuedMap, reinterpret_cast<XPointer>(&maps));
  for (const auto& [window, overrideRedirect] : maps.Windows) {
    if (!overrideRedirect) {
      if (window != FCapture.MainId()) return true;
    } else if (window != FPointer.Rest() && Classify(window, true) != TXWindowKind::PopupList) {
      return true;
    }
  }
  return false;
}

// Closed as a user's cancel: the close a window manager asks for, where the window takes it
// (measured: a bubble, datalist suggestions included, is then gone and the page keeps its
// keys); otherwise a click on the pointer's rest, which a window holding the pointer sees as
// one outside it, and which no window of the browser's sees otherwise.
void TXStrayWindows::AskToClose(Window AWindow) {
  const TXAtoms& atoms = FLink.Atoms();
  const auto protocols = FLink.AtomList(AWindow, atoms.WmProtocols);
  if (std::find(protocols.begin(), protocols.end(), atoms.WmDeleteWindow) != protocols.end()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = AWindow;
    event.xclient.message_type = atoms.WmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atoms.WmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(FLink.Dpy(), AWindow, False, NoEventMask, &event);
    return;
  }
  FPointer.ClickOutside(0, 0);
}

void TXStrayWindows::NameOnce(Window AWindow, IXDisplaySink& ASink) {
  if (!FNamed.insert(AWindow).second) return;
  const TXAtoms& atoms = FLink.Atoms();
  std::string title = FLink.TextProperty(AWindow, atoms.NetWmName, atoms.Utf8String);
  if (title.empty()) title = FLink.TextProperty(AWindow, XA_WM_NAME, XA_STRING);
  const std::string windowClass = FLink.ClassName(AWindow);
  std::string type;
  if (const auto types = FLink.AtomList(AWindow, atoms.WindowType); !types.empty()) {
    if (char* name = XGetAtomName(FLink.Dpy(), types.front())) {
      type = name;
      XFree(name);
    }
  }
  const TCefRect rect = FLink.ScreenRect(AWindow);
  ASink.XBrowserWindowHeld(HeldWindowLogLine(title, windowClass, type, rect.width, rect.height));
}

// The catch-all behind the rules for menus, lists, tooltips and new tabs: whatever else of the
// browser's comes up is interface nobody in front of the view could answer. Mapped (it draws
// itself over the page), it leaves the screen at once; asking to map (a dialog), it is never
// mapped, and the page's frames are held while it may shade the page. Either is asked to close
// (a dialog once it has had time to go by itself, AskDialogs) and named.
void TXStrayWindows::HoldInterface(Window AWindow, bool AMapped, IXDisplaySink& ASink) {
  if (!AMapped) {
    if (FDialogs.try_emplace(AWindow, TDialog{SteadyNowMs() + kDialogHoldLimitMs, SteadyNowMs() + kDialogAskMs})
            .second)
      FDialogShadowPending = true;
    return;
  }
  // Named first: once asked, it may be gone before the next request of ours.
  NameOnce(AWindow, ASink);
  TakeOffScreen(AWindow);
  AskToClose(AWindow);
}

// Dialogs still there once the page's own have had time to be answered are closed, and named.
void TXStrayWindows::AskDialogs(IXDisplaySink& ASink) {
  const int64_t now = SteadyNowMs();
  for (auto& [window, dialog] : FDialogs) {
    if (now < dialog.NextAsk || now >= dialog.HoldEnd) continue;
    dialog.NextAsk = now + kDialogAskMs;
    if (FPageDialogOpen) continue;
    NameOnce(window, ASink);
    AskToClose(window);
  }
}

void TXStrayWindows::DialogGone(Window AWindow) {
  if (FDialogs.erase(AWindow) == 0) return;
  FDialogShadeEnd = SteadyNowMs() + kDialogShadeMs;
}

bool TXStrayWindows::DialogHolds() const {
  const int64_t now = SteadyNowMs();
  if (now < FDialogShadeEnd) return true;
  return std::any_of(FDialogs.begin(), FDialogs.end(),
                     [now](const auto& dialog) { return now < dialog.second.HoldEnd; });
}

void TXStrayWindows::OnUnmapped(Window AWindow, bool ADestroyed) {
  // A dialog never mapped goes with its destruction, or withdrawn with an unmap notice of its own.
  DialogGone(AWindow);
  if (ADestroyed) FNamed.erase(AWindow);
  for (auto* stray : {&FMenus, &FWindows}) {
    if (const auto found = stray->find(AWindow); found != stray->end()) {
      ShadowOf(found->second);
      stray->erase(found);
      // The click that closed it, or the end of its grab, may have shown the browser a
      // pointer in its window.
      if (stray == &FMenus) FPointer.SayLeft();
    }
  }
}

int TXStrayWindows::MillisecondsToHoldEnd(bool APainting, int64_t ANowMs) const {
  int wait = -1;
  const auto sooner = [&wait, ANowMs](int64_t deadline, int limit) {
    const int left = static_cast<int>(std::clamp<int64_t>(deadline - ANowMs, 0, limit));
    wait = wait < 0 ? left : std::min(wait, left);
  };
  if (FMenuShadow && FMenus.empty() && FWindows.empty()) sooner(FMenuShadowDeadline, kMenuRepaintLimitMs);
  if (APainting && FDialogShadowPending) {
    if (FDialogs.empty()) sooner(FDialogShadeEnd, kDialogShadeMs);
    for (const auto& dialog : FDialogs) sooner(dialog.second.HoldEnd, kDialogHoldLimitMs);
  }
  for (const auto& dialog : FDialogs)
    if (ANowMs < dialog.second.HoldEnd) sooner(dialog.second.NextAsk, kDialogAskMs);
  return wait;
}

}  // namespace lv
