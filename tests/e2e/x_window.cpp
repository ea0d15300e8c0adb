#include "e2e/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <functional>

namespace lv::e2e {

namespace {

// Only this test process talks to that display; pointing Xlib at its cookie file is enough.
template <typename TResult>
TResult WithDisplay(const std::string& ADisplay, const std::string& AAuthFile, TResult AFailed,
                    const std::function<TResult(Display*)>& AWork) {
  setenv("XAUTHORITY", AAuthFile.c_str(), 1);
  Display* display = XOpenDisplay(ADisplay.c_str());
  if (!display) return AFailed;
  TResult result = AWork(display);
  XCloseDisplay(display);
  return result;
}

Window FindTitled(Display* display, const std::string& ATitle, bool AViewableOnly) {
  Window root, parent, *children = nullptr, found = 0;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name && ATitle == name &&
        (!AViewableOnly ||
         (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)))
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

bool RequestClose(const std::string& ADisplay, const std::string& AAuthFile, const std::string& ATitle) {
  return WithDisplay<bool>(ADisplay, AAuthFile, false, [&](Display* display) {
    const Window window = FindTitled(display, ATitle, false);
    if (!window) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    return sent;
  });
}

std::optional<TXWindow> FindWindow(const std::string& ADisplay, const std::string& AAuthFile,
                                   const std::string& ATitle) {
  return WithDisplay<std::optional<TXWindow>>(
      ADisplay, AAuthFile, std::nullopt, [&](Display* display) -> std::optional<TXWindow> {
        const Window window = FindTitled(display, ATitle, true);
        XWindowAttributes attributes;
        if (!window || !XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return TXWindow{window, x, y, attributes.width, attributes.height};
      });
}

std::optional<TXPicture> CaptureWindow(const std::string& ADisplay, const std::string& AAuthFile,
                                       unsigned long AWindow) {
  return WithDisplay<std::optional<TXPicture>>(
      ADisplay, AAuthFile, std::nullopt, [&](Display* display) -> std::optional<TXPicture> {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, AWindow, &attributes)) return std::nullopt;
        // A window that reaches beyond the screen cannot be read whole (BadMatch), and Xlib's own
        // handler would end the test program: answer nothing instead.
        XSync(display, False);
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XImage* image = XGetImage(display, AWindow, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (!image) return std::nullopt;
        TXPicture picture{attributes.width, attributes.height, {}};
        picture.Rgb.reserve(static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height));
        for (int y = 0; y < picture.Height; ++y)
          for (int x = 0; x < picture.Width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.Rgb.push_back({static_cast<uint8_t>((pixel & image->red_mask) >> 16),
                                   static_cast<uint8_t>((pixel & image->green_mask) >> 8),
                                   static_cast<uint8_t>(pixel & image->blue_mask)});
          }
        XDestroyImage(image);
        return picture;
      });
}

std::optional<TXCursorPicture> ShownCursor(const std::string& ADisplay, const std::string& AAuthFile) {
  return WithDisplay<std::optional<TXCursorPicture>>(
      ADisplay, AAuthFile, std::nullopt, [&](Display* display) -> std::optional<TXCursorPicture> {
        int events = 0, errors = 0;
        if (!XFixesQueryExtension(display, &events, &errors)) return std::nullopt;
        XFixesCursorImage* image = XFixesGetCursorImage(display);
        if (!image) return std::nullopt;
        TXCursorPicture cursor{
            image->width, image->height, image->xhot, image->yhot, image->name ? image->name : "", {}};
        for (size_t i = 0; i < static_cast<size_t>(image->width) * image->height; ++i)
          cursor.Argb.push_back(static_cast<uint32_t>(image->pixels[i]));
        XFree(image);
        return cursor;
      });
}

bool SetResources(const std::string& ADisplay, const std::string& AAuthFile, const std::string& AText) {
  return WithDisplay<bool>(ADisplay, AAuthFile, false, [&](Display* display) {
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "RESOURCE_MANAGER", False), XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(AText.data()),
                    static_cast<int>(AText.size()));
    XSync(display, False);
    return true;
  });
}

bool MovePointer(const std::string& ADisplay, const std::string& AAuthFile, int AX, int AY) {
  return WithDisplay<bool>(ADisplay, AAuthFile, false, [&](Display* display) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, AX, AY);
    XSync(display, False);
    return true;
  });
}

}  // namespace lv::e2e

namespace lv::e2e {

int CountBubbleWindows(const std::string& ADisplay, const std::string& AAuthFile) {
  return WithDisplay<int>(ADisplay, AAuthFile, -1, [](Display* display) {
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom bubble = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    int found = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
      Atom actual = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], type, 0, 16, False, XA_ATOM, &actual, &format, &items, &after,
                             &data) == Success &&
          data) {
        const auto* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long k = 0; k < items; ++k)
          if (static_cast<Atom>(atoms[k]) == bubble) ++found;
        XFree(data);
      }
    }
    if (children) XFree(children);
    return found;
  });
}

}  // namespace lv::e2e
