#pragma once
// Connections to the private X server. Xlib's authorization and error handlers are process-wide,
// so every connection of ours is opened and closed here, under one lock.
#include <string>

#include "platform/cef/x11/xvfb_server.h"

// Xlib's Display, declared here so that the header does not bring Xlib's macros along.
struct _XDisplay;

namespace lv {

using TXConnection = ::_XDisplay;
// Xlib's XIOErrorExitHandler.
using TXBrokenHandler = void (*)(TXConnection*, void*);

// Connects with the cookie alone: the process environment (XAUTHORITY) belongs to the user's own
// display, which the toolkit uses in the same process. X errors on the connection are ignored (a
// window can go away between an event and our request); when the connection breaks, `onBroken`
// runs instead of the process exiting. Null when the server refuses us.
TXConnection* OpenPrivateDisplay(const std::string& displayName, const TXCookie& cookie, TXBrokenHandler onBroken,
                                 void* context);
// Closes the connection unless it broke (closing a broken one only raises the IO error again);
// its errors from then on are no longer ours to ignore.
void ClosePrivateDisplay(TXConnection* display, bool broken);

}  // namespace lv
