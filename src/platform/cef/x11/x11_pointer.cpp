#include "platform/cef/x11/x11_pointer.h"

#include <X11/extensions/XTest.h>

#include <algorithm>

namespace lv {

Window TXPointer::PageWindow() const { return FCapture.MainId() ? FCapture.MainId() : FRules.Granted(); }

void TXPointer::Move(int AScreenX, int AScreenY) {
  if (!FLink.Usable()) return;
  XTestFakeMotionEvent(FLink.Dpy(), -1, AScreenX, AScreenY, CurrentTime);
  XFlush(FLink.Dpy());
}

void TXPointer::Button(int AButton, bool ADown) {
  if (!FLink.Usable()) return;
  XTestFakeButtonEvent(FLink.Dpy(), static_cast<unsigned>(AButton), ADown ? True : False, CurrentTime);
  XFlush(FLink.Dpy());
}

// The pointer rests on a window of ours, one pixel at the view's top-left: the one point that
// every view size keeps, so no screen or window change moves it, and over a window not the
// browser's, so the browser sees no move while it rests and takes no hover from it. The
// server keeps the pointer within the view, which the browser's window fills.
void TXPointer::Park() {
  if (!FLink.Usable()) return;
  MapRest();
  // A move to where the pointer already is still reaches the browser as one.
  Window root = 0, child = 0;
  int x = -1, y = -1, windowX = 0, windowY = 0;
  unsigned buttons = 0;
  XQueryPointer(FLink.Dpy(), FLink.Root(), &root, &child, &x, &y, &windowX, &windowY, &buttons);
  if (x != 0 || y != 0) Move(0, 0);
  SayLeft();
}

// From its rest to `at` in the page's window, where it stays until parked again: a real move
// that the browser sees come in at that point. False when it was not resting.
bool TXPointer::BringIn(const TCefPoint& AAt) {
  if (!FLink.Usable() || !FRestMapped || !FCapture.MainId()) return false;
  const TCefRect& window = FCapture.MainRect();
  Move(std::clamp(AAt.x, window.x, window.x + window.width - 1),
       std::clamp(AAt.y, window.y, window.y + window.height - 1));
  // After the move, so that the pointer never enters at the rest's pixel unless sent there.
  XUnmapWindow(FLink.Dpy(), FRest);
  FRestMapped = false;
  XFlush(FLink.Dpy());
  return true;
}

void TXPointer::ClickOutside(int AScreenX, int AScreenY) {
  MapRest();
  Move(AScreenX, AScreenY);
  Button(1, true);
  Button(1, false);
}

void TXPointer::MapRest() {
  if (FRestMapped || !FRest) return;
  XMapRaised(FLink.Dpy(), FRest);
  FRestMapped = true;
}

void TXPointer::CreateRest() {
  XSetWindowAttributes attributes{};
  // Override-redirect: no window manager's business, and the cursor watch reports no cursor
  // over it.
  attributes.override_redirect = True;
  FRest = XCreateWindow(FLink.Dpy(), FLink.Root(), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect,
                        &attributes);
}

// The browser makes up a mouse move at the pointer for every page view it shows, and after a
// view's resize, while the last pointer position it saw lies in its window. The server keeps
// the real pointer in the view, which is the window, so every real event leaves it there. A
// leave notice of ours, at a point left of and above the window (outside it at every size),
// gives it a position outside once the real events of a map or a park have come: the server
// sends them in the order of our requests.
void TXPointer::SayLeft() {
  const Window window = PageWindow();
  if (!FLink.Usable() || !window) return;
  XEvent event{};
  XCrossingEvent& leave = event.xcrossing;
  leave.type = LeaveNotify;
  leave.display = FLink.Dpy();
  leave.window = window;
  leave.root = FLink.Root();
  leave.subwindow = None;
  leave.time = CurrentTime;
  leave.x = leave.x_root = -1;
  leave.y = leave.y_root = -1;
  leave.mode = NotifyNormal;
  leave.detail = NotifyAncestor;
  leave.same_screen = True;
  leave.focus = False;
  XSendEvent(FLink.Dpy(), window, False, LeaveWindowMask, &event);
  XFlush(FLink.Dpy());
}

bool TXPointer::Ping(unsigned long ASerial) {
  const Window main = FCapture.MainId();
  if (!FLink.Usable() || !main) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = main;
  event.xclient.message_type = FLink.Atoms().WmProtocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(FLink.Atoms().WmPing);
  // The timestamp's place carries our serial: the answer is this event sent back whole.
  event.xclient.data.l[1] = static_cast<long>(ASerial);
  event.xclient.data.l[2] = static_cast<long>(main);
  XSendEvent(FLink.Dpy(), main, False, NoEventMask, &event);
  XFlush(FLink.Dpy());
  return true;
}

bool TXPointer::IsPong(const XClientMessageEvent& AMessage, unsigned long& ASerial) const {
  // A ping's answer comes back to the root, where window managers listen.
  if (AMessage.window != FLink.Root() || AMessage.message_type != FLink.Atoms().WmProtocols ||
      AMessage.format != 32 || static_cast<Atom>(AMessage.data.l[0]) != FLink.Atoms().WmPing)
    return false;
  ASerial = static_cast<unsigned long>(AMessage.data.l[1]);
  return true;
}

}  // namespace lv
