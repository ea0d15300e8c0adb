#pragma once
// The private X server's screen as the browser sees it: one monitor exactly the view's size.
#include <X11/Xlib.h>

#include <string>

#include "platform/error/error.h"

namespace lv {

// The browser takes its screen (`screen.width`, and the area its select lists and pickers must
// fit in) from the server's monitor, so the monitor and the root window are set to the view's
// device size. Speaks RandR 1.2 directly, since only the extension's protocol headers are at
// hand. `mode` carries the mode we added last between calls, so that each change removes the one
// before and modes never pile up. Growing past the size the server was started with fails.
TResult<> SetMonitorSize(Display* display, int width, int height, unsigned long& mode);

}  // namespace lv
