#pragma once
// Xlib outside x11/: refused.
#include <X11/Xlib.h>
