#pragma once
// The MIT-SHM image a window's capture reads into: shared with the X server, the size of one
// window, reused until the window's size changes. This header brings Xlib, whose macros (Status,
// None, ...) clash with names elsewhere: include it after the other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace lv {

struct TShmImage {
  XImage* Image = nullptr;
  XShmSegmentInfo Segment{};
  int Width = 0, Height = 0;

  // False, with nothing left behind, when the server cannot share the image.
  bool Create(Display* display, Visual* visual, int depth, int width, int height);
  // `connected` false when the connection is broken: only our side is let go.
  void Destroy(Display* display, bool connected);
};

}  // namespace lv
