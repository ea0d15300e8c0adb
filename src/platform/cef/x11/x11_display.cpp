#include "platform/cef/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/cef/x11/x11_open.h"
#include "platform/cef/x11/x11_screen.h"
#include "platform/cef/x11/window_kind.h"
#include "platform/cef/x11/x11_shm_image.h"
#include "platform/process/posix_basics.h"

namespace lv {

namespace {

constexpr char kBrowserWindowClass[] = "Chromium-browser";
// How long frames stay held after a context menu went away when the browser does not repaint
// what the menu covered.
constexpr int kMenuRepaintLimitMs = 500;
// How long frames wait for the browser to draw its window after a map or resize, should it not.
constexpr int kDrawWaitLimitMs = 1000;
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

struct TWatchedWindow {
  Window Id = 0;
  TCefRect Rect;  // screen pixels
  Visual* WindowVisual = nullptr;
  int Depth = 0;
  Damage DamageId = 0;
  XserverRegion Region = 0;
  TShmImage Capture;
  bool Damaged = false;
  bool FullPending = false;
  // Every drawing into the window, one notice each, with the window's size at that moment: the
  // damage above reports only the first drawing after each capture.
  Damage DrawWatch = 0;
  // Until the browser has drawn at the window's new size (or the deadline passes), the screen
  // there still holds what lay below the window or the old size's picture.
  bool Drawn = true;
  std::pair<int, int> DrawSize;
  int64_t DrawDeadline = 0;
};

}  // namespace

struct TXDisplay::TImpl {
  Display* Dpy = nullptr;
  Window Root = 0;
  int DamageEventBase = 0;
  bool IsBroken = false;
  bool Painting = false;
  int BrowserPid = 0;
  TWatchedWindow Main;
  TWatchedWindow Popup;
  // With the root's substructure redirect held, as a window manager holds it, the page's window
  // is the only top-level window we let map; this is the one we granted.
  Window MainGranted = 0;
  // The page's window keeps the size we asked for last: a resize it asks for itself (a page's
  // resizeTo) is refused, as a window manager may refuse one. Unset until we first ask.
  bool UiHeld = false;
  std::optional<std::pair<int, int>> ExpectedSize;
  int ExpectedSlack = 1;
  std::optional<std::pair<int, int>> KeptSize;
  // The monitor the browser sees and the root window (the view's device size, 0 until set), and
  // the RandR mode we added for it.
  int MonitorWidth = 0, MonitorHeight = 0;
  unsigned long MonitorMode = 0;
  // Where the pointer rests while no one moves it (ParkPointer).
  Window Rest = 0;
  bool RestMapped = false;
  // Context menus still mapped, and windows we unmapped (tooltips, new browser windows) but have
  // not seen go yet, with their screen rectangles.
  std::map<Window, TCefRect> StrayMenus;
  std::map<Window, TCefRect> StrayWindows;
  // Browser interface asking to map (a dialog): never mapped, asked to close, and the page's
  // frames held meanwhile, as the browser may shade the page under it; with the hold's end.
  struct TDialog {
    int64_t HoldEnd = 0;
    int64_t NextAsk = 0;
  };
  std::map<Window, TDialog> Dialogs;
  int64_t DialogShadeEnd = 0;
  // A dialog of the page's is open and being answered over the protocol: its window is no stray.
  bool PageDialogOpen = false;
  bool DialogShadowPending = false;  // the whole page is to be repainted once the hold ends
  // Interface windows already named in the log.
  std::set<Window> Named;
  // What a closed menu covered of the main window (window pixels) and the browser has not
  // repainted yet: the screen there still shows the menu.
  XserverRegion MenuShadow = 0;
  int64_t MenuShadowDeadline = 0;
  std::vector<uint8_t> Repacked;
  Atom WindowType = 0, WindowTypeMenu = 0, WindowTypeTooltip = 0, WmState = 0, WmStateAbove = 0, WmPid = 0;
  Atom WmProtocols = 0, WmPing = 0, WmDeleteWindow = 0, WindowRole = 0, NetWmName = 0, Utf8String = 0;

  static void OnIOErrorExit(Display*, void* self) {
    // Returning instead of exiting: the engine reports the loss and the application decides.
    static_cast<TImpl*>(self)->IsBroken = true;
  }

  bool Usable() const { return Dpy && !IsBroken; }

  void PointerMove(int screenX, int screenY) {
    if (!Usable()) return;
    XTestFakeMotionEvent(Dpy, -1, screenX, screenY, CurrentTime);
    XFlush(Dpy);
  }

  void PointerButton(int button, bool down) {
    if (!Usable()) return;
    XTestFakeButtonEvent(Dpy, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XFlush(Dpy);
  }

  // The pointer rests on a window of ours, one pixel at the view's top-left: the one point that
  // every view size keeps, so no screen or window change moves it, and over a window not the
  // browser's, so the browser sees no move while it rests and takes no hover from it. The
  // server keeps the pointer within the view, which the browser's window fills.
  void ParkPointer() {
    if (!Usable()) return;
    MapRest();
    // A move to where the pointer already is still reaches the browser as one.
    Window root = 0, child = 0;
    int x = -1, y = -1, windowX = 0, windowY = 0;
    unsigned buttons = 0;
    XQueryPointer(Dpy, Root, &root, &child, &x, &y, &windowX, &windowY, &buttons);
    if (x != 0 || y != 0) PointerMove(0, 0);
    SayPointerLeft();
  }

  // From its rest to `at` in the page's window, where it stays until parked again: a real move
  // that the browser sees come in at that point. False when it was not resting.
  bool BringPointerIn(const TCefPoint& at) {
    if (!Usable() || !RestMapped || !Main.Id) return false;
    const TCefRect& window = Main.Rect;
    PointerMove(std::clamp(at.x, window.x, window.x + window.width - 1),
                std::clamp(at.y, window.y, window.y + window.height - 1));
    // After the move, so that the pointer never enters at the rest's pixel unless sent there.
    XUnmapWindow(Dpy, Rest);
    RestMapped = false;
    XFlush(Dpy);
    return true;
  }

  void MapRest() {
    if (RestMapped || !Rest) return;
    XMapRaised(Dpy, Rest);
    RestMapped = true;
  }

  void CreateRest() {
    XSetWindowAttributes attributes{};
    // Override-redirect: no window manager's business, and the cursor watch reports no cursor
    // over it.
    attributes.override_redirect = True;
    Rest = XCreateWindow(Dpy, Root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
  }

  // The browser makes up a mouse move at the pointer for every page view it shows, and after a
  // view's resize, while the last pointer position it saw lies in its window. The server keeps
  // the real pointer in the view, which is the window, so every real event leaves it there. A
  // leave notice of ours, at a point left of and above the window (outside it at every size),
  // gives it a position outside once the real events of a map or a park have come: the server
  // sends them in the order of our requests.
  void SayPointerLeft() {
    const Window window = Main.Id ? Main.Id : MainGranted;
    if (!Usable() || !window) return;
    XEvent event{};
    XCrossingEvent& leave = event.xcrossing;
    leave.type = LeaveNotify;
    leave.display = Dpy;
    leave.window = window;
    leave.root = Root;
    leave.subwindow = None;
    leave.time = CurrentTime;
    leave.x = leave.x_root = -1;
    leave.y = leave.y_root = -1;
    leave.mode = NotifyNormal;
    leave.detail = NotifyAncestor;
    leave.same_screen = True;
    leave.focus = False;
    XSendEvent(Dpy, window, False, LeaveWindowMask, &event);
    XFlush(Dpy);
  }

  // The browser makes a window as large as a monitor one pixel smaller each way (a window manager
  // could take it for a full-screen one); we are the window manager here, and give the page's
  // window the monitor's size, which is the view's.
  bool MonitorSizedLess(int width, int height) const {
    return MonitorWidth > 1 && MonitorHeight > 1 && width == MonitorWidth - 1 && height == MonitorHeight - 1;
  }

  void CloseStrayMenus() {
    if (!Usable() || StrayMenus.empty()) return;
    // A click outside the menus cancels them; their grab keeps it from the page. On the pointer's
    // rest, or on the view's bottom-right pixel when a menu covers that.
    const bool covered = std::any_of(StrayMenus.begin(), StrayMenus.end(), [](const auto& menu) {
      return menu.second.x <= 0 && menu.second.y <= 0 && menu.second.x + menu.second.width > 0 &&
             menu.second.y + menu.second.height > 0;
    });
    MapRest();
    if (covered) {
      PointerMove(std::max(MonitorWidth, 1) - 1, std::max(MonitorHeight, 1) - 1);
    } else {
      PointerMove(0, 0);
    }
    PointerButton(1, true);
    PointerButton(1, false);
  }

  std::vector<Atom> AtomList(Window window, Atom property) {
    std::vector<Atom> result;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(Dpy, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        const auto* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) result.push_back(static_cast<Atom>(atoms[i]));
      }
      XFree(data);
    }
    return result;
  }

  long CardinalProperty(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(Dpy, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (format == 32 && count == 1) value = *reinterpret_cast<const long*>(data);
      XFree(data);
    }
    return value;
  }

  bool IsBrowserWindow(Window window) {
    XClassHint hint{};
    bool matches = false;
    if (XGetClassHint(Dpy, window, &hint)) {
      matches = hint.res_class && std::strcmp(hint.res_class, kBrowserWindowClass) == 0;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (!matches && BrowserPid > 0) {
      XWindowAttributes attributes;
      // The browser's hidden helper windows are tiny and unmapped; its own window is neither.
      matches = CardinalProperty(window, WmPid) == BrowserPid && XGetWindowAttributes(Dpy, window, &attributes) &&
                attributes.map_state == IsViewable && attributes.width > 10 && attributes.height > 10;
    }
    return matches;
  }

  TCefRect ScreenRect(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(Dpy, window, &attributes)) return {};
    return {attributes.x, attributes.y, attributes.width, attributes.height};
  }

  void AddStrayMenu(Window window) { StrayMenus[window] = ScreenRect(window); }

  // A window over the page that never belongs in a frame and that nothing closes the way a click
  // closes a menu: a tooltip (the browser maps it again for the next one), or the window of a new
  // tab or popup, mapped before the engine has closed its target. Taken off the screen at once.
  void TakeOffScreen(Window window) {
    StrayWindows[window] = ScreenRect(window);
    XUnmapWindow(Dpy, window);
  }

  // The menu's pixels stay on the screen until the browser repaints what lay under it (X capture
  // reads the screen, and the window has no background for the server to fill in): frames stay
  // held until damage has covered that part, or for kMenuRepaintLimitMs at most.
  void ShadowOf(const TCefRect& menu) {
    if (!Main.DamageId) return;
    const int x1 = std::max(menu.x, Main.Rect.x), y1 = std::max(menu.y, Main.Rect.y);
    const int x2 = std::min(menu.x + menu.width, Main.Rect.x + Main.Rect.width);
    const int y2 = std::min(menu.y + menu.height, Main.Rect.y + Main.Rect.height);
    if (x2 <= x1 || y2 <= y1) return;
    // What was drawn while the menu was up lies in the full paint that ends the hold; only damage
    // that comes after this point can repaint the shadow.
    XDamageSubtract(Dpy, Main.DamageId, None, None);
    Main.Damaged = false;
    XRectangle covered{static_cast<short>(x1 - Main.Rect.x), static_cast<short>(y1 - Main.Rect.y),
                       static_cast<unsigned short>(x2 - x1), static_cast<unsigned short>(y2 - y1)};
    if (!MenuShadow) MenuShadow = XFixesCreateRegion(Dpy, nullptr, 0);
    XserverRegion added = XFixesCreateRegion(Dpy, &covered, 1);
    XFixesUnionRegion(Dpy, MenuShadow, MenuShadow, added);
    XFixesDestroyRegion(Dpy, added);
    MenuShadowDeadline = SteadyNowMs() + kMenuRepaintLimitMs;
  }

  // Takes the damage that arrived since the menu closed off the shadow; ends the hold with one
  // full paint once nothing is left or the time is up.
  void WearShadow() {
    if (DialogShadowPending && !DialogHolds()) {
      DialogShadowPending = false;
      Dialogs.clear();  // gone, or past the limit: no longer asked
      ShadowOf(Main.Rect);
    }
    if (!MenuShadow || UiHeld || !StrayMenus.empty() || !StrayWindows.empty() || DialogHolds()) return;
    bool gone = SteadyNowMs() >= MenuShadowDeadline || !Main.DamageId;
    if (!gone && Main.Damaged) {
      XDamageSubtract(Dpy, Main.DamageId, None, Main.Region);
      Main.Damaged = false;
      XFixesSubtractRegion(Dpy, MenuShadow, MenuShadow, Main.Region);
      int count = 0;
      XRectangle* left = XFixesFetchRegion(Dpy, MenuShadow, &count);
      if (left) XFree(left);
      gone = count == 0;
    }
    if (!gone) return;
    XFixesDestroyRegion(Dpy, MenuShadow);
    MenuShadow = 0;
    Main.FullPending = Main.DamageId != 0;
  }

  bool HoldingMain() const {
    return UiHeld || !StrayMenus.empty() || !StrayWindows.empty() || MenuShadow || DialogHolds();
  }

  // True when a window that never belongs in a frame was mapped before the capture just taken:
  // the server answers in order, so its MapNotify is queued by the time the capture's reply is in.
  bool StrayMappedDuringCapture() {
    TQueuedMaps maps{Root, {}};
    XEvent unused;
    XCheckIfEvent(Dpy, &unused, NoteQueuedMap, reinterpret_cast<XPointer>(&maps));
    for (const auto& [window, overrideRedirect] : maps.Windows) {
      if (!overrideRedirect) {
        if (window != Main.Id) return true;
      } else if (window != Rest && Classify(window, true) != TXWindowKind::PopupList) {
        return true;
      }
    }
    return false;
  }

  std::string TextProperty(Window window, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(Dpy, window, property, 0, 256, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
      if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    return text;
  }

  TXWindowKind Classify(Window window, bool overrideRedirect) {
    TXWindowTraits traits;
    traits.IsPage = window == Main.Id || window == MainGranted;
    traits.OverrideRedirect = overrideRedirect;
    const auto types = AtomList(window, WindowType);
    const auto has = [](const std::vector<Atom>& atoms, Atom atom) {
      return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
    };
    traits.TypeMenu = has(types, WindowTypeMenu);
    traits.TypeTooltip = has(types, WindowTypeTooltip);
    traits.StateAbove = has(AtomList(window, WmState), WmStateAbove);
    if (!overrideRedirect) traits.Role = TextProperty(window, WindowRole, XA_STRING);
    return ClassifyWindow(traits);
  }

  // Closed as a user's cancel: the close a window manager asks for, where the window takes it
  // (measured: a bubble, datalist suggestions included, is then gone and the page keeps its
  // keys); otherwise a click on the pointer's rest, which a window holding the pointer sees as
  // one outside it, and which no window of the browser's sees otherwise.
  void AskToClose(Window window) {
    const auto protocols = AtomList(window, WmProtocols);
    if (std::find(protocols.begin(), protocols.end(), WmDeleteWindow) != protocols.end()) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = WmProtocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(WmDeleteWindow);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(Dpy, window, False, NoEventMask, &event);
      return;
    }
    MapRest();
    PointerMove(0, 0);
    PointerButton(1, true);
    PointerButton(1, false);
  }

  void NameOnce(Window window, IXDisplaySink& sink) {
    if (!Named.insert(window).second) return;
    std::string title = TextProperty(window, NetWmName, Utf8String);
    if (title.empty()) title = TextProperty(window, XA_WM_NAME, XA_STRING);
    std::string windowClass;
    XClassHint hint{};
    if (XGetClassHint(Dpy, window, &hint)) {
      if (hint.res_class) windowClass = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    std::string type;
    if (const auto types = AtomList(window, WindowType); !types.empty()) {
      if (char* name = XGetAtomName(Dpy, types.front())) {
        type = name;
        XFree(name);
      }
    }
    const TCefRect rect = ScreenRect(window);
    sink.XBrowserWindowHeld(HeldWindowLogLine(title, windowClass, type, rect.width, rect.height));
  }

  // The catch-all behind the rules for menus, lists, tooltips and new tabs: whatever else of the
  // browser's comes up is interface nobody in front of the view could answer. Mapped (it draws
  // itself over the page), it leaves the screen at once; asking to map (a dialog), it is never
  // mapped, and the page's frames are held while it may shade the page. Either is asked to close
  // (a dialog once it has had time to go by itself, AskDialogs) and named.
  void HoldInterface(Window window, bool mapped, IXDisplaySink& sink) {
    if (!mapped) {
      if (Dialogs.try_emplace(window, TDialog{SteadyNowMs() + kDialogHoldLimitMs, SteadyNowMs() + kDialogAskMs}).second)
        DialogShadowPending = true;
      return;
    }
    // Named first: once asked, it may be gone before the next request of ours.
    NameOnce(window, sink);
    TakeOffScreen(window);
    AskToClose(window);
  }

  // Dialogs still there once the page's own have had time to be answered are closed, and named.
  void AskDialogs(IXDisplaySink& sink) {
    const int64_t now = SteadyNowMs();
    for (auto& [window, dialog] : Dialogs) {
      if (now < dialog.NextAsk || now >= dialog.HoldEnd) continue;
      dialog.NextAsk = now + kDialogAskMs;
      if (PageDialogOpen) continue;
      NameOnce(window, sink);
      AskToClose(window);
    }
  }

  void DialogGone(Window window) {
    if (Dialogs.erase(window) == 0) return;
    DialogShadeEnd = SteadyNowMs() + kDialogShadeMs;
  }

  bool DialogHolds() const {
    const int64_t now = SteadyNowMs();
    if (now < DialogShadeEnd) return true;
    return std::any_of(Dialogs.begin(), Dialogs.end(),
                       [now](const auto& dialog) { return now < dialog.second.HoldEnd; });
  }

  bool Adopt(TWatchedWindow& watched, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(Dpy, window, &attributes)) return false;
    watched.Id = window;
    watched.Rect = {attributes.x, attributes.y, attributes.width, attributes.height};
    watched.WindowVisual = attributes.visual;
    watched.Depth = attributes.depth;
    return true;
  }

  void StartDamage(TWatchedWindow& watched) {
    if (!watched.Id || watched.DamageId) return;
    watched.DamageId = XDamageCreate(Dpy, watched.Id, XDamageReportNonEmpty);
    watched.Region = XFixesCreateRegion(Dpy, nullptr, 0);
    watched.FullPending = true;
  }

  void AwaitDraw(TWatchedWindow& watched, int width, int height) {
    watched.Drawn = false;
    watched.DrawSize = {width, height};
    watched.DrawDeadline = SteadyNowMs() + kDrawWaitLimitMs;
  }

  bool AwaitingDraw(const TWatchedWindow& watched) const {
    return !watched.Drawn && SteadyNowMs() < watched.DrawDeadline;
  }

  void OnDrawn(TWatchedWindow& watched, const XDamageNotifyEvent& damage) {
    // Drawing that reached the server before a resize is of the old size.
    if (std::make_pair<int, int>(damage.geometry.width, damage.geometry.height) == watched.DrawSize)
      watched.Drawn = true;
  }

  void Forget(TWatchedWindow& watched, bool windowExists) {
    if (Usable()) {
      if (watched.DrawWatch && windowExists) XDamageDestroy(Dpy, watched.DrawWatch);
      if (watched.DamageId && windowExists) XDamageDestroy(Dpy, watched.DamageId);
      if (watched.Region) XFixesDestroyRegion(Dpy, watched.Region);
    }
    watched.Capture.Destroy(Dpy, Usable());
    watched = TWatchedWindow{};
  }

  void ShowPopup(Window window, IXDisplaySink& sink) {
    if (Popup.Id) HidePopup(sink, true);
    if (!Adopt(Popup, window)) {
      Popup = TWatchedWindow{};
      return;
    }
    StartDamage(Popup);
    sink.XPopupShown(Popup.Rect);
  }

  void HidePopup(IXDisplaySink& sink, bool windowExists) {
    if (!Popup.Id) return;
    Forget(Popup, windowExists);
    sink.XPopupHidden();
  }

  void OnMapped(Window window, bool overrideRedirect, IXDisplaySink& sink) {
    if (overrideRedirect) {
      switch (Classify(window, true)) {
        case TXWindowKind::PopupList:
          ShowPopup(window, sink);
          break;
        case TXWindowKind::ContextMenu:
          AddStrayMenu(window);
          CloseStrayMenus();
          break;
        case TXWindowKind::Tooltip:
          TakeOffScreen(window);
          break;
        default:
          HoldInterface(window, true, sink);
          break;
      }
      return;
    }
    if (!Main.Id) {
      if (IsBrowserWindow(window) && Adopt(Main, window)) {
        if (Painting) StartDamage(Main);
        sink.XMainWindowChanged(Main.Rect);
      }
    } else if (window != Main.Id) {
      if (Classify(window, false) == TXWindowKind::Interface) {
        HoldInterface(window, true, sink);
      } else {
        TakeOffScreen(window);
      }
    }
  }

  // A new tab's or popup's window, which the engine closes at once, is never mapped: nothing of
  // it reaches the screen, so no capture can hold it. The first browser window is the page's.
  void OnMapRequest(Window window, IXDisplaySink& sink) {
    if (!MainGranted && !Main.Id && IsBrowserWindow(window)) MainGranted = window;
    if (window != MainGranted && window != Main.Id) {
      if (Classify(window, false) == TXWindowKind::Interface) HoldInterface(window, false, sink);
      return;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(Dpy, window, &attributes)) return;
    int width = attributes.width, height = attributes.height;
    if (MonitorSizedLess(width, height)) {
      width = MonitorWidth;
      height = MonitorHeight;
      XResizeWindow(Dpy, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    if (!Main.DrawWatch) {
      // Watched before it shows, as its first drawing may come before we read its MapNotify. With
      // a background, the server would fill the window at each map and resize, and a capture
      // would take that fill for the browser's drawing.
      Main.DrawWatch = XDamageCreate(Dpy, window, XDamageReportRawRectangles);
      XSetWindowAttributes noBackground{};
      noBackground.background_pixmap = None;
      XChangeWindowAttributes(Dpy, window, CWBackPixmap, &noBackground);
    }
    AwaitDraw(Main, width, height);
    if (RestMapped) {
      XWindowChanges below{};
      below.sibling = Rest;
      below.stack_mode = Below;
      XConfigureWindow(Dpy, window, CWSibling | CWStackMode, &below);
    }
    XMapWindow(Dpy, window);
    SayPointerLeft();
  }

  // Other windows' moves and resizes are granted as asked. The page's window stays where it is
  // (a page's moveTo) and takes only the size we asked for (not a page's resizeTo); a refusal is
  // answered with its real geometry, so the browser lays the page out for that. The pixel the
  // browser takes off a window as large as the monitor is given back, unless that is the size
  // we asked for (while a resize makes the monitor one pixel larger than the window).
  void OnConfigureRequest(const XConfigureRequestEvent& request) {
    const unsigned long geometry = CWX | CWY | CWWidth | CWHeight;
    unsigned long mask = request.value_mask;
    const bool pageWindow = request.window == Main.Id || request.window == MainGranted;
    // It stays below the pointer's rest.
    if (pageWindow) mask &= ~static_cast<unsigned long>(CWSibling | CWStackMode);
    std::optional<std::pair<int, int>> asked;  // the size we asked for, when this answers it
    if (pageWindow && Main.Id) {
      mask &= ~static_cast<unsigned long>(CWX | CWY);
      const bool sizeAsked = (mask & (CWWidth | CWHeight)) != 0;
      if (sizeAsked && ExpectedSize && std::abs(request.width - ExpectedSize->first) <= ExpectedSlack &&
          std::abs(request.height - ExpectedSize->second) <= ExpectedSlack) {
        asked = ExpectedSize;
        ExpectedSize.reset();
      } else if (sizeAsked && KeptSize && std::make_pair(request.width, request.height) != *KeptSize) {
        mask &= ~static_cast<unsigned long>(CWWidth | CWHeight);
      }
      if ((mask & geometry) != (request.value_mask & geometry)) AnswerRefusedConfigure(request.window);
    }
    XWindowChanges changes{};
    changes.x = request.x;
    changes.y = request.y;
    changes.width = request.width;
    changes.height = request.height;
    // The browser asks one pixel less when it is told the size the monitor has already (a second
    // resize to the same size, which comes as the host's view follows a paint).
    const bool exactlyAsked = asked == std::make_pair(request.width, request.height);
    if (pageWindow && !exactlyAsked && (request.value_mask & (CWWidth | CWHeight)) == (CWWidth | CWHeight) &&
        MonitorSizedLess(request.width, request.height)) {
      changes.width = MonitorWidth;
      changes.height = MonitorHeight;
    }
    if (asked) KeptSize = std::make_pair(changes.width, changes.height);
    if (pageWindow && Main.Id) {
      // Held from now: the window may be captured at its new size before its ConfigureNotify is read.
      const int width = (mask & CWWidth) ? changes.width : Main.Rect.width;
      const int height = (mask & CWHeight) ? changes.height : Main.Rect.height;
      if (width != Main.Rect.width || height != Main.Rect.height) AwaitDraw(Main, width, height);
    }
    changes.border_width = request.border_width;
    changes.sibling = request.above;
    changes.stack_mode = request.detail;
    XConfigureWindow(Dpy, request.window, static_cast<unsigned>(mask), &changes);
  }

  void AnswerRefusedConfigure(Window window) {
    XConfigureEvent notify{};
    notify.type = ConfigureNotify;
    notify.display = Dpy;
    notify.event = window;
    notify.window = window;
    notify.x = Main.Rect.x;
    notify.y = Main.Rect.y;
    notify.width = Main.Rect.width;
    notify.height = Main.Rect.height;
    notify.override_redirect = False;
    XSendEvent(Dpy, window, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&notify));
  }

  void OnConfigured(const XConfigureEvent& event, IXDisplaySink& sink) {
    const TCefRect rect{event.x, event.y, event.width, event.height};
    for (TWatchedWindow* watched : {&Main, &Popup}) {
      if (!watched->Id || watched->Id != event.window || watched->Rect == rect) continue;
      const bool resized = rect.width != watched->Rect.width || rect.height != watched->Rect.height;
      watched->Rect = rect;
      if (resized) {
        watched->Capture.Destroy(Dpy, true);
        watched->FullPending = watched->DamageId != 0;
        if (watched == &Main) AwaitDraw(Main, rect.width, rect.height);
      }
      if (watched == &Main) {
        sink.XMainWindowChanged(rect);
      } else {
        sink.XPopupShown(rect);
      }
    }
  }

  void OnUnmapped(Window window, bool destroyed, IXDisplaySink& sink) {
    if (window == Popup.Id) HidePopup(sink, !destroyed);
    // A dialog never mapped goes with its destruction, or withdrawn with an unmap notice of its own.
    DialogGone(window);
    if (destroyed) Named.erase(window);
    for (auto* stray : {&StrayMenus, &StrayWindows}) {
      if (const auto found = stray->find(window); found != stray->end()) {
        ShadowOf(found->second);
        stray->erase(found);
        // The click that closed it, or the end of its grab, may have shown the browser a
        // pointer in its window.
        if (stray == &StrayMenus) SayPointerLeft();
      }
    }
    if (destroyed && window == MainGranted) {
      MainGranted = 0;
      if (!Main.Id) Forget(Main, false);  // its draw watch, made before it was mapped
    }
    if (destroyed && window == Main.Id) Forget(Main, false);
  }

  void Handle(XEvent& event, IXDisplaySink& sink) {
    switch (event.type) {
      case CreateNotify:
        if (event.xcreatewindow.parent == Root && event.xcreatewindow.override_redirect) {
          // The context menu could gain its "above" state after mapping.
          XSelectInput(Dpy, event.xcreatewindow.window, PropertyChangeMask);
        }
        break;
      case MapRequest:
        if (event.xmaprequest.parent == Root) OnMapRequest(event.xmaprequest.window, sink);
        break;
      case ConfigureRequest:
        if (event.xconfigurerequest.parent == Root) OnConfigureRequest(event.xconfigurerequest);
        break;
      case CirculateRequest:
        if (event.xcirculaterequest.parent == Root && event.xcirculaterequest.window != Main.Id &&
            event.xcirculaterequest.window != MainGranted) {
          if (event.xcirculaterequest.place == PlaceOnTop)
            XRaiseWindow(Dpy, event.xcirculaterequest.window);
          else
            XLowerWindow(Dpy, event.xcirculaterequest.window);
        }
        break;
      case MapNotify:
        if (event.xmap.event == Root && event.xmap.window != Rest)
          OnMapped(event.xmap.window, event.xmap.override_redirect, sink);
        break;
      case ConfigureNotify:
        if (event.xconfigure.event == Root) OnConfigured(event.xconfigure, sink);
        break;
      case UnmapNotify:
        if (event.xunmap.event == Root) OnUnmapped(event.xunmap.window, false, sink);
        break;
      case ClientMessage:
        // A ping's answer comes back to the root, where window managers listen.
        if (event.xclient.window == Root && event.xclient.message_type == WmProtocols &&
            event.xclient.format == 32 && static_cast<Atom>(event.xclient.data.l[0]) == WmPing)
          sink.XPong(static_cast<unsigned long>(event.xclient.data.l[1]));
        break;
      case DestroyNotify:
        if (event.xdestroywindow.event == Root) OnUnmapped(event.xdestroywindow.window, true, sink);
        break;
      case PropertyNotify:
        if (event.xproperty.window == Popup.Id && event.xproperty.atom == WmState &&
            Classify(Popup.Id, true) == TXWindowKind::ContextMenu) {
          AddStrayMenu(Popup.Id);
          HidePopup(sink, true);
          CloseStrayMenus();
        }
        break;
      default:
        if (event.type == DamageEventBase + XDamageNotify) {
          const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
          if (damage.damage == Main.DrawWatch) OnDrawn(Main, damage);
          if (damage.damage == Main.DamageId) Main.Damaged = true;
          if (damage.damage == Popup.DamageId) Popup.Damaged = true;
        }
        break;
    }
  }

  bool CaptureWindow(TWatchedWindow& watched) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!watched.Capture.Image || watched.Capture.Width != watched.Rect.width ||
          watched.Capture.Height != watched.Rect.height) {
        watched.Capture.Destroy(Dpy, true);
        if (!watched.Capture.Create(Dpy, watched.WindowVisual, watched.Depth, watched.Rect.width,
                                    watched.Rect.height))
          return false;
      }
      if (XShmGetImage(Dpy, watched.Id, watched.Capture.Image, 0, 0, AllPlanes)) return true;
      // The window changed size before its ConfigureNotify reached us: ask it directly.
      XWindowAttributes attributes;
      if (IsBroken || !XGetWindowAttributes(Dpy, watched.Id, &attributes)) return false;
      watched.Rect.width = attributes.width;
      watched.Rect.height = attributes.height;
    }
    return false;
  }

  void PaintWindow(TWatchedWindow& watched, TXSurface surface, IXDisplaySink& sink) {
    if (!watched.DamageId || !(watched.Damaged || watched.FullPending) || AwaitingDraw(watched)) return;
    // Subtract before capturing: whatever changes during the capture is reported again.
    XDamageSubtract(Dpy, watched.DamageId, None, watched.Region);
    int count = 0;
    XRectangle bounds;
    XRectangle* rects = XFixesFetchRegionAndBounds(Dpy, watched.Region, &count, &bounds);
    std::vector<TCefRect> dirty;
    for (int i = 0; i < count; ++i) {
      dirty.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    }
    if (rects) XFree(rects);
    const bool full = watched.FullPending;
    watched.Damaged = false;
    watched.FullPending = false;
    if (IsBroken || !CaptureWindow(watched)) return;
    if (surface == TXSurface::Main && (StrayMappedDuringCapture() || sink.XBrowserUiSaid())) {
      // The capture may hold the menu or a dialog's shade: drop it, and paint everything once
      // the hold ends.
      watched.FullPending = true;
      return;
    }
    const int width = watched.Capture.Width, height = watched.Capture.Height;
    if (full) {
      dirty.assign(1, TCefRect{0, 0, width, height});
    } else {
      for (auto& r : dirty) {
        const int x1 = std::clamp(r.x, 0, width), y1 = std::clamp(r.y, 0, height);
        const int x2 = std::clamp(r.x + r.width, 0, width), y2 = std::clamp(r.y + r.height, 0, height);
        r = {x1, y1, x2 - x1, y2 - y1};
      }
      std::erase_if(dirty, [](const TCefRect& r) { return r.width <= 0 || r.height <= 0; });
      if (dirty.empty()) return;
    }
    XImage* image = watched.Capture.Image;
    if (image->bits_per_pixel != 32) return;
    const size_t row = static_cast<size_t>(width) * 4;
    const void* pixels = image->data;
    if (static_cast<size_t>(image->bytes_per_line) != row) {
      Repacked.resize(row * static_cast<size_t>(height));
      for (int y = 0; y < height; ++y) {
        std::memcpy(Repacked.data() + row * static_cast<size_t>(y),
                    image->data + static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(y), row);
      }
      pixels = Repacked.data();
    }
    sink.XPaint(surface, dirty, pixels, width, height);
  }
};

TXDisplay::TXDisplay() : F(std::make_unique<TImpl>()) {}

TXDisplay::~TXDisplay() { Close(); }

bool TXDisplay::Open(const std::string& displayName, const TXCookie& cookie, std::string& error) {
  Close();
  F->Dpy = OpenPrivateDisplay(displayName, cookie, &TImpl::OnIOErrorExit, F.get());
  if (!F->Dpy) {
    error = "cannot connect to the X server " + displayName;
    return false;
  }
  int errorBase = 0, major = 0, minor = 0, eventBase = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(F->Dpy, &major, &minor, &pixmaps) ||
      !XDamageQueryExtension(F->Dpy, &F->DamageEventBase, &errorBase) ||
      !XFixesQueryExtension(F->Dpy, &eventBase, &errorBase) ||
      !XTestQueryExtension(F->Dpy, &eventBase, &errorBase, &major, &minor)) {
    error = "the X server " + displayName + " lacks MIT-SHM, DAMAGE, XFIXES or XTEST";
    Close();
    return false;
  }
  int damageMajor = 1, damageMinor = 1;
  XDamageQueryVersion(F->Dpy, &damageMajor, &damageMinor);
  int fixesMajor = 5, fixesMinor = 0;
  XFixesQueryVersion(F->Dpy, &fixesMajor, &fixesMinor);
  F->Root = DefaultRootWindow(F->Dpy);
  F->WindowType = XInternAtom(F->Dpy, "_NET_WM_WINDOW_TYPE", False);
  F->WindowTypeMenu = XInternAtom(F->Dpy, "_NET_WM_WINDOW_TYPE_MENU", False);
  F->WindowTypeTooltip = XInternAtom(F->Dpy, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  F->WmState = XInternAtom(F->Dpy, "_NET_WM_STATE", False);
  F->WmStateAbove = XInternAtom(F->Dpy, "_NET_WM_STATE_ABOVE", False);
  F->WmPid = XInternAtom(F->Dpy, "_NET_WM_PID", False);
  F->WmProtocols = XInternAtom(F->Dpy, "WM_PROTOCOLS", False);
  F->WmPing = XInternAtom(F->Dpy, "_NET_WM_PING", False);
  F->WmDeleteWindow = XInternAtom(F->Dpy, "WM_DELETE_WINDOW", False);
  F->WindowRole = XInternAtom(F->Dpy, "WM_WINDOW_ROLE", False);
  F->NetWmName = XInternAtom(F->Dpy, "_NET_WM_NAME", False);
  F->Utf8String = XInternAtom(F->Dpy, "UTF8_STRING", False);
  // Only one client may hold the redirect; without it, windows that map are taken off the screen
  // as they map instead.
  XSelectInput(F->Dpy, F->Root, SubstructureNotifyMask | SubstructureRedirectMask);
  XSync(F->Dpy, False);
  XWindowAttributes rootAttributes;
  if (!XGetWindowAttributes(F->Dpy, F->Root, &rootAttributes) ||
      (rootAttributes.your_event_mask & SubstructureRedirectMask) == 0)
    XSelectInput(F->Dpy, F->Root, SubstructureNotifyMask);
  F->CreateRest();
  F->ParkPointer();
  XSync(F->Dpy, False);
  return true;
}

void TXDisplay::Close() {
  if (!F->Dpy) return;
  F->Main.Capture.Destroy(F->Dpy, F->Usable());
  F->Popup.Capture.Destroy(F->Dpy, F->Usable());
  ClosePrivateDisplay(F->Dpy, F->IsBroken);
  F = std::make_unique<TImpl>();
}

int TXDisplay::Fd() const { return F->Dpy ? ConnectionNumber(F->Dpy) : -1; }

bool TXDisplay::Broken() const { return F->IsBroken; }

bool TXDisplay::HasQueuedEvents() const { return F->Usable() && XEventsQueued(F->Dpy, QueuedAlready) > 0; }

void TXDisplay::SetBrowserPid(int pid) { F->BrowserPid = pid; }

bool TXDisplay::HasMainWindow() const { return F->Main.Id != 0; }

TCefRect TXDisplay::MainWindowRect() const { return F->Main.Rect; }

std::optional<TCefRect> TXDisplay::PopupRect() const {
  if (!F->Popup.Id) return std::nullopt;
  return F->Popup.Rect;
}

void TXDisplay::HoldForBrowserUi(bool hold) {
  if (hold == F->UiHeld) return;
  F->UiHeld = hold;
  if (!hold && F->Usable()) F->ShadowOf(F->Main.Rect);
}

void TXDisplay::ExpectMainResize(int width, int height, int slack) {
  F->ExpectedSize = std::make_pair(width, height);
  F->ExpectedSlack = std::max(slack, 1);
}

void TXDisplay::KeepMainSize() {
  F->ExpectedSize.reset();
  if (F->Main.Id) F->KeptSize = std::make_pair(F->Main.Rect.width, F->Main.Rect.height);
}

void TXDisplay::StartPainting() {
  F->Painting = true;
  if (F->Usable()) F->StartDamage(F->Main);
}

void TXDisplay::Invalidate(TXSurface surface) {
  TWatchedWindow& watched = surface == TXSurface::Main ? F->Main : F->Popup;
  if (watched.DamageId) watched.FullPending = true;
}

void TXDisplay::Dispatch(IXDisplaySink& sink) {
  if (!F->Usable()) return;
  while (!F->IsBroken && XPending(F->Dpy) > 0) {
    XEvent event;
    XNextEvent(F->Dpy, &event);
    F->Handle(event, sink);
  }
  if (!F->IsBroken) F->AskDialogs(sink);
  if (F->IsBroken || !F->Painting) return;
  // While the context menu is up, or its pixels linger, hold the page's frames back.
  F->WearShadow();
  if (!F->IsBroken && !F->HoldingMain()) F->PaintWindow(F->Main, TXSurface::Main, sink);
  if (!F->IsBroken) F->PaintWindow(F->Popup, TXSurface::Popup, sink);
  if (!F->IsBroken) XFlush(F->Dpy);
}

bool TXDisplay::HasStrayMenu() const { return !F->StrayMenus.empty(); }

void TXDisplay::SetPageDialogOpen(bool open) { F->PageDialogOpen = open; }

int TXDisplay::MillisecondsToHoldEnd() const {
  int wait = -1;
  const auto sooner = [&wait](int64_t deadline, int limit) {
    const int left = static_cast<int>(std::clamp<int64_t>(deadline - SteadyNowMs(), 0, limit));
    wait = wait < 0 ? left : std::min(wait, left);
  };
  if (F->MenuShadow && F->StrayMenus.empty() && F->StrayWindows.empty())
    sooner(F->MenuShadowDeadline, kMenuRepaintLimitMs);
  if (F->Painting && F->Main.DamageId && F->AwaitingDraw(F->Main)) sooner(F->Main.DrawDeadline, kDrawWaitLimitMs);
  if (F->Painting && F->DialogShadowPending) {
    if (F->Dialogs.empty()) sooner(F->DialogShadeEnd, kDialogShadeMs);
    for (const auto& dialog : F->Dialogs) sooner(dialog.second.HoldEnd, kDialogHoldLimitMs);
  }
  const int64_t now = SteadyNowMs();
  for (const auto& dialog : F->Dialogs)
    if (now < dialog.second.HoldEnd) sooner(dialog.second.NextAsk, kDialogAskMs);
  return wait;
}

void TXDisplay::CloseStrayMenus() { F->CloseStrayMenus(); }

void TXDisplay::PointerMove(int screenX, int screenY) { F->PointerMove(screenX, screenY); }

void TXDisplay::PointerButton(int button, bool down) { F->PointerButton(button, down); }

void TXDisplay::ParkPointer() { F->ParkPointer(); }

bool TXDisplay::BringPointerIn(const TCefPoint& at) { return F->BringPointerIn(at); }

bool TXDisplay::Ping(unsigned long serial) {
  if (!F->Usable() || !F->Main.Id) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = F->Main.Id;
  event.xclient.message_type = F->WmProtocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(F->WmPing);
  // The timestamp's place carries our serial: the answer is this event sent back whole.
  event.xclient.data.l[1] = static_cast<long>(serial);
  event.xclient.data.l[2] = static_cast<long>(F->Main.Id);
  XSendEvent(F->Dpy, F->Main.Id, False, NoEventMask, &event);
  XFlush(F->Dpy);
  return true;
}

bool TXDisplay::SetMonitorSize(int width, int height, std::string& error) {
  if (!F->Usable()) {
    error = "no X connection";
    return false;
  }
  if (width == F->MonitorWidth && height == F->MonitorHeight) return true;
  if (!lv::SetMonitorSize(F->Dpy, width, height, F->MonitorMode, error)) return false;
  F->MonitorWidth = width;
  F->MonitorHeight = height;
  return true;
}

}  // namespace lv
