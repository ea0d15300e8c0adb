/*
 * Turns the X server's event stream into calls on an IXDisplaySink and into captured frames.
 * Dispatch drains the pending events through Handle, which routes each one to the part it
 * concerns, then closes the round by painting the main window and the popup list if nothing holds
 * them back. The parts share one connection and one set of window rules, and Capture's idea of the
 * main window decides how a newly mapped window is treated. Open must succeed before events flow.
 * Close replaces the whole TImpl, so nothing learned on one connection reaches the next.
 */
#include "platform/cef/x11/x11_display.h"

#include <algorithm>

#include "platform/cef/x11/window_rules.h"
#include "platform/cef/x11/x11_capture.h"
#include "platform/cef/x11/x11_link.h"
#include "platform/cef/x11/x11_pointer.h"
#include "platform/cef/x11/x11_stray_windows.h"
#include "platform/cef/x11/x11_window_manager.h"
#include "platform/process/posix_basics.h"

namespace lv {

// The display's parts, each owning its fields; this composer keeps the order of things and routes
// each X event to the part it concerns.
struct TXDisplay::TImpl {
  // Declaration order matters: each part is constructed with references to parts above it, and
  // destroyed before them.
  TXLink Link;
  TXWindowRules Rules;
  TXCapture Capture{Link, Rules};
  TXPointer Pointer{Link, Capture, Rules};
  TXWindowManager Manager{Link, Rules, Capture, Pointer};
  TXStrayWindows Strays{Link, Rules, Capture, Pointer};

  void ForgetMain(bool windowExists) {
    Manager.ForgetDrawWatch(windowExists);
    Capture.ForgetMain(windowExists);
  }

  void OnMapped(Window window, bool overrideRedirect, IXDisplaySink& sink) {
    // An override-redirect window maps without asking the window manager, so it is already on the
    // screen when it is first classified here.
    if (overrideRedirect) {
      switch (Strays.Classify(window, true)) {
        case TXWindowKind::PopupList:
          Capture.ShowPopup(window, sink);
          break;
        case TXWindowKind::ContextMenu:
          Strays.AddMenu(window);
          Strays.CloseMenus();
          break;
        case TXWindowKind::Tooltip:
          Strays.TakeOffScreen(window);
          break;
        default:
          Strays.HoldInterface(window, true, sink);
          break;
      }
      return;
    }
    // Until a main window is adopted, other ordinary windows are passed over. Once there is one, a
    // further map of that same window matches neither branch and changes nothing.
    if (!Capture.MainId()) {
      if (Manager.IsBrowserWindow(window) && Capture.AdoptMain(window)) sink.XMainWindowChanged(Capture.MainRect());
    } else if (window != Capture.MainId()) {
      if (Strays.Classify(window, false) == TXWindowKind::Interface) {
        Strays.HoldInterface(window, true, sink);
      } else {
        Strays.TakeOffScreen(window);
      }
    }
  }

  // A mapped window that is destroyed comes through here twice, as X sends UnmapNotify before
  // DestroyNotify. `destroyed` tells the parts whether the window id still names something on the
  // server.
  void OnUnmapped(Window window, bool destroyed, IXDisplaySink& sink) {
    if (window == Capture.PopupId()) Capture.HidePopup(sink, !destroyed);
    Strays.OnUnmapped(window, destroyed);
    // PageDestroyed is asked about every destroyed window, and the main window is forgotten here
    // only when none has been adopted.
    if (destroyed && Rules.PageDestroyed(window) && !Capture.MainId())
      ForgetMain(false);  // its draw watch, made before it was mapped
    if (destroyed && window == Capture.MainId()) ForgetMain(false);
  }

  void Handle(XEvent& event, IXDisplaySink& sink) {
    const Window root = Link.Root();
    switch (event.type) {
      case CreateNotify:
        // Watched from creation, so that a property set later arrives as PropertyNotify, which can
        // still turn a supposed popup list into a menu below.
        if (event.xcreatewindow.parent == root && event.xcreatewindow.override_redirect)
          Strays.WatchProperties(event.xcreatewindow.window);
        break;
      case MapRequest:
        // The redirect leaves the window unmapped until someone maps it. Classification runs only
        // when the manager returns false, and HoldInterface then gets false because the window is
        // not yet mapped.
        if (event.xmaprequest.parent == root && !Manager.OnMapRequest(event.xmaprequest.window) &&
            Strays.Classify(event.xmaprequest.window, false) == TXWindowKind::Interface)
          Strays.HoldInterface(event.xmaprequest.window, false, sink);
        break;
      case ConfigureRequest:
        if (event.xconfigurerequest.parent == root) Manager.OnConfigureRequest(event.xconfigurerequest);
        break;
      case CirculateRequest:
        Manager.OnCirculateRequest(event.xcirculaterequest);
        break;
      case MapNotify:
        // The same notification can also be reported through the window itself; requiring the root
        // as reporter handles it once. The pointer's rest is our own window and must not be
        // classified as the browser's.
        if (event.xmap.event == root && event.xmap.window != Pointer.Rest())
          OnMapped(event.xmap.window, event.xmap.override_redirect, sink);
        break;
      case ConfigureNotify:
        if (event.xconfigure.event == root) Capture.OnConfigured(event.xconfigure, sink);
        break;
      case UnmapNotify:
        if (event.xunmap.event == root) OnUnmapped(event.xunmap.window, false, sink);
        break;
      case ClientMessage:
        if (unsigned long serial = 0; Pointer.IsPong(event.xclient, serial)) sink.XPong(serial);
        break;
      case DestroyNotify:
        if (event.xdestroywindow.event == root) OnUnmapped(event.xdestroywindow.window, true, sink);
        break;
      case PropertyNotify:
        // The popup was taken for a list when it mapped, but its state now marks it as a context
        // menu. It is handed to Strays while PopupId still names it, then hidden, then closed.
        if (event.xproperty.window == Capture.PopupId() && event.xproperty.atom == Link.Atoms().WmState &&
            Strays.Classify(Capture.PopupId(), true) == TXWindowKind::ContextMenu) {
          Strays.AddMenu(Capture.PopupId());
          Capture.HidePopup(sink, true);
          Strays.CloseMenus();
        }
        break;
      default:
        // The server assigns the extension's event base at run time, so this number cannot be a
        // case label. With a base of 91, XDamageNotify (0) arrives as type 91.
        if (event.type == Link.DamageEventBase() + XDamageNotify) {
          const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
          Manager.OnDamage(damage);
          Capture.OnDamage(damage);
        }
        break;
    }
  }
};

TXDisplay::TXDisplay() : F(std::make_unique<TImpl>()) {}

TXDisplay::~TXDisplay() { Close(); }

TResult<> TXDisplay::Open(const std::string& displayName, const TXCookie& cookie) {
  Close();
  // A failed Link.Open may leave a connection open, which the Close below releases; without a
  // connection that Close returns at once.
  if (auto opened = F->Link.Open(displayName, cookie); !opened) {
    Close();
    return opened;
  }
  F->Manager.TakeRedirect();
  F->Pointer.CreateRest();
  F->Pointer.Park();
  // Waits until the server has processed the redirect and the rest window, so a client that
  // connects after Open returns finds both in place.
  XSync(F->Link.Dpy(), False);
  return {};
}

void TXDisplay::Close() {
  if (!F->Link.Dpy()) return;
  // The images go while their connection still exists. The new TImpl also drops the browser's pid
  // and the expected sizes, which must be set again after a reopen.
  F->Capture.DestroyImages();
  F->Link.Close();
  F = std::make_unique<TImpl>();
}

int TXDisplay::Fd() const { return F->Link.Fd(); }

bool TXDisplay::Broken() const { return F->Link.Broken(); }

bool TXDisplay::HasQueuedEvents() const { return F->Link.HasQueuedEvents(); }

void TXDisplay::SetBrowserPid(int pid) { F->Manager.SetBrowserPid(pid); }

bool TXDisplay::HasMainWindow() const { return F->Capture.MainId() != 0; }

TCefRect TXDisplay::MainWindowRect() const { return F->Capture.MainRect(); }

std::optional<TCefRect> TXDisplay::PopupRect() const { return F->Capture.PopupRect(); }

void TXDisplay::HoldForBrowserUi(bool hold) {
  if (F->Capture.HoldForBrowserUi(hold) && F->Link.Usable()) F->Strays.ShadowOf(F->Capture.MainRect());
}

void TXDisplay::ExpectMainResize(int width, int height, int slack) { F->Rules.ExpectResize(width, height, slack); }

void TXDisplay::KeepMainSize() {
  std::optional<TXSize> present;
  // Without a main window the rules get an empty size, not 0 x 0.
  if (F->Capture.MainId()) present = TXSize(F->Capture.MainRect().width, F->Capture.MainRect().height);
  F->Rules.KeepSize(present);
}

void TXDisplay::StartPainting() { F->Capture.StartPainting(); }

void TXDisplay::Invalidate(TXSurface surface) { F->Capture.Invalidate(surface); }

void TXDisplay::Dispatch(IXDisplaySink& sink) {
  TImpl& f = *F;
  if (!f.Link.Usable()) return;
  // The loss of the server can show up inside any Xlib call, which then returns with Broken set,
  // hence the repeated checks. XPending being above zero keeps XNextEvent from blocking.
  while (!f.Link.Broken() && XPending(f.Link.Dpy()) > 0) {
    XEvent event;
    XNextEvent(f.Link.Dpy(), &event);
    f.Handle(event, sink);
  }
  // Comes before the Painting check, so dialogs are dealt with even when no frames are wanted yet.
  if (!f.Link.Broken()) f.Strays.AskDialogs(sink);
  if (f.Link.Broken() || !f.Capture.Painting()) return;
  // While the context menu is up, or its pixels linger, hold the page's frames back.
  f.Strays.WearShadow();
  // The callback lets the capture learn of a stray window that mapped while it was copying pixels.
  // A hold stops only the main window; the popup list below is still painted.
  if (!f.Link.Broken() && !f.Capture.UiHeld() && !f.Strays.Holding())
    f.Capture.PaintMain(sink, [&f] { return f.Strays.StrayMappedDuringCapture(); });
  if (!f.Link.Broken()) f.Capture.PaintPopup(sink);
  // Sends what painting left in Xlib's output buffer; a caller that now sleeps in poll() would
  // otherwise leave it there.
  if (!f.Link.Broken()) XFlush(f.Link.Dpy());
}

bool TXDisplay::HasStrayMenu() const { return F->Strays.HasMenu(); }

void TXDisplay::SetPageDialogOpen(bool open) { F->Strays.SetPageDialogOpen(open); }

int TXDisplay::MillisecondsToHoldEnd() const {
  const int64_t now = SteadyNowMs();
  int wait = F->Strays.MillisecondsToHoldEnd(F->Capture.Painting(), now);
  if (F->Capture.Painting() && F->Capture.MainWatched()) {
    if (const int drawn = F->Rules.MillisecondsToDrawn(now); drawn >= 0)
      wait = wait < 0 ? drawn : std::min(wait, drawn);
  }
  return wait;
}

void TXDisplay::CloseStrayMenus() { F->Strays.CloseMenus(); }

void TXDisplay::PointerMove(int screenX, int screenY) { F->Pointer.Move(screenX, screenY); }

void TXDisplay::PointerButton(int button, bool down) { F->Pointer.Button(button, down); }

void TXDisplay::ParkPointer() { F->Pointer.Park(); }

bool TXDisplay::BringPointerIn(const TCefPoint& at) { return F->Pointer.BringIn(at); }

bool TXDisplay::Ping(unsigned long serial) { return F->Pointer.Ping(serial); }

TResult<> TXDisplay::SetMonitorSize(int width, int height) { return F->Manager.SetMonitorSize(width, height); }

}  // namespace lv
