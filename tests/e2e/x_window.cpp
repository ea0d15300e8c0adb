#include "e2e/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>

namespace lv::e2e {

bool RequestClose(const std::string& ADisplay, const std::string& AAuthFile, const std::string& ATitle) {
  // Only this test process talks to that display; pointing Xlib at its cookie file is enough.
  setenv("XAUTHORITY", AAuthFile.c_str(), 1);
  Display* display = XOpenDisplay(ADisplay.c_str());
  if (!display) return false;
  bool sent = false;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !sent; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name && ATitle == name) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return sent;
}

}  // namespace lv::e2e
