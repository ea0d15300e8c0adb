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
// Lets every process of the local user `userName` connect without the cookie (a server-interpreted
// "localuser" host entry; the server runs with -noreset, so the entry stays): the browser of
// another user, whose X library checks the cookie file with access(2) and so without the
// capability that would let it read ours.
TResult<> AllowLocalUser(const std::string& displayName, const TXCookie& cookie, const std::string& userName);
// Closes the connection unless it broke (closing a broken one only raises the IO error again);
// its errors from then on are no longer ours to ignore.
void ClosePrivateDisplay(TXConnection* display, bool broken);

}  // namespace lv
