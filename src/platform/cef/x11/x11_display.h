#pragma once
// Our own connection to the private X server: finds the browser's window, watches its damage and
// its popup windows, captures their pixels, and moves the X pointer (XTest). Xlib stays behind
// this class; one thread uses it at a time. It is composed of parts, one job each (x11_link,
// window_rules with x11_window_manager, x11_capture, x11_stray_windows, x11_pointer).
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/cef/cef_types.h"
#include "platform/cef/x11/xvfb_server.h"
#include "platform/error/error.h"

namespace lv {

enum class TXSurface { Main, Popup };

class IXDisplaySink {
 public:
  virtual ~IXDisplaySink() = default;
  // The browser's window was found, moved or resized; screen pixels.
  virtual void XMainWindowChanged(const TCefRect& screenRect) = 0;
  // A popup list was mapped, moved or resized; screen pixels.
  virtual void XPopupShown(const TCefRect& screenRect) = 0;
  virtual void XPopupHidden() = 0;
  // `pixels`: width x height BGRX pixels, rows top-down of exactly width * 4 bytes, valid only
  // during the call; `dirty` in the same pixels.
  virtual void XPaint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width,
                      int height) = 0;
  // The browser answered Ping(serial): it has handled every X event that reached it before.
  virtual void XPong(unsigned long serial) = 0;
  // Asked after each capture of the page's window: whether the browser has by now said that
  // something of its own is over the page. That capture is then dropped, and the page is painted
  // in full once the hold ends.
  virtual bool XBrowserUiSaid() = 0;
  // A window of the browser's that no rule names was held out of the frames and asked to close;
  // `logLine` names it, once per window.
  virtual void XBrowserWindowHeld(const std::string& logLine) = 0;
};

class TXDisplay {
 public:
  TXDisplay();
  ~TXDisplay();
  TXDisplay(const TXDisplay&) = delete;
  TXDisplay& operator=(const TXDisplay&) = delete;

  // Connects with the cookie without touching the process environment.
  TResult<> Open(const std::string& displayName, const TXCookie& cookie);
  void Close();
  int Fd() const;
  // The connection broke (the server died); every other call is then a no-op.
  bool Broken() const;
  // Events already read from the socket and waiting: poll() would not show them.
  bool HasQueuedEvents() const;

  // The browser's top-level window is the one of its class, or failing that of its pid.
  void SetBrowserPid(int pid);
  bool HasMainWindow() const;
  TCefRect MainWindowRect() const;
  std::optional<TCefRect> PopupRect() const;

  // The main window is to take this device size (Browser.setWindowBounds): the first request for
  // it, give or take the `slack` pixels the browser's rounding of its logical size or the pixel it
  // takes off a monitor-sized window may cost, is granted and kept; any other resize of that
  // window, and every move, is refused. The browser also asks by itself, to fit its window to a
  // screen that changed, and under load that request can come first.
  void ExpectMainResize(int width, int height, int slack);
  // While held, no frame of the main window is painted: the browser draws over the page (a
  // dialog's shade). At the release the hold lasts until the whole window has been repainted.
  void HoldForBrowserUi(bool hold);
  // The main window's present size is the one to keep (no resize of ours is on its way).
  void KeepMainSize();
  // Starts the damage watch on the main window; the first paint covers all of it.
  void StartPainting();
  // The next Dispatch paints the surface whole (the main window even when nothing changed).
  void Invalidate(TXSurface surface);
  // Handles every X event that has arrived, then captures each changed surface once.
  void Dispatch(IXDisplaySink& sink);

  // The browser's own context menu is open: it is closed, and hidden from every frame.
  bool HasStrayMenu() const;
  // A dialog of the page's (alert, confirm) is open and answered over the protocol: a window asking
  // to map meanwhile is its own, not one to close.
  void SetPageDialogOpen(bool open);
  void CloseStrayMenus();
  // After a menu closed, frames stay held until the browser has repainted what it covered, and
  // after the page's window was mapped or resized, until the browser has drawn into it; this is
  // when Dispatch must run at the latest to end such a hold (-1: no hold pending).
  int MillisecondsToHoldEnd() const;

  // XTest at a screen point; button 1 left, 2 middle, 3 right, 4/5 wheel.
  void PointerMove(int screenX, int screenY);
  void PointerButton(int button, bool down);
  // Sends the pointer to its rest, a one-pixel window of ours over the view's top-left pixel, and
  // tells the browser's window that it left (at a point outside it), so that the browser makes up
  // no mouse move for a page it shows or resizes.
  void ParkPointer();
  // Brings a resting pointer to `at` (screen pixels) in the page's window; true when it moved it.
  bool BringPointerIn(const TCefPoint& at);
  // Asks the main window's owner for a window manager's ping (_NET_WM_PING), which it handles in
  // turn with its other X events; false without a main window.
  bool Ping(unsigned long serial);

  // Makes the screen the browser sees exactly width x height (the view's device size); the page's
  // window then takes that size too. Fails beyond kXScreenWidth - 1 x kXScreenHeight - 1.
  TResult<> SetMonitorSize(int width, int height);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace lv
