#include "platform/cef/x11/x11_open.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace lv {

namespace {

// Guards the authorization of each XOpenDisplay and the set of our connections. Recursive: Xlib
// calls the error handlers, which read the set, from inside XCloseDisplay on this same thread.
std::recursive_mutex gMutex;
std::set<Display*> gOurs;
XErrorHandler gPreviousError = nullptr;
XIOErrorHandler gPreviousIOError = nullptr;

bool IsOurs(Display* display) {
  std::lock_guard lock(gMutex);
  return gOurs.count(display) != 0;
}

// Xlib's default handlers exit. Other displays' errors go to whoever handled them before us.
int OnError(Display* display, XErrorEvent* event) {
  if (IsOurs(display)) return 0;
  return gPreviousError ? gPreviousError(display, event) : 0;
}

int OnIOError(Display* display) {
  // Ours: the connection's exit handler follows and marks it broken.
  if (IsOurs(display)) return 0;
  if (gPreviousIOError) return gPreviousIOError(display);
  std::exit(1);
}

}  // namespace

Display* OpenPrivateDisplay(const std::string& displayName, const TXCookie& cookie, TXBrokenHandler onBroken,
                            void* context) {
  std::lock_guard lock(gMutex);
  static bool installed = false;
  if (!installed) {
    gPreviousError = XSetErrorHandler(OnError);
    gPreviousIOError = XSetIOErrorHandler(OnIOError);
    installed = true;
  }
  char name[] = "MIT-MAGIC-COOKIE-1";
  TXCookie data = cookie;
  XSetAuthorization(name, static_cast<int>(std::strlen(name)), reinterpret_cast<char*>(data.data()),
                    static_cast<int>(data.size()));
  Display* display = XOpenDisplay(displayName.c_str());
  XSetAuthorization(nullptr, 0, nullptr, 0);
  if (!display) return nullptr;
  gOurs.insert(display);
  XSetIOErrorExitHandler(display, onBroken, context);
  return display;
}

TResult<> AllowLocalUser(const std::string& displayName, const TXCookie& cookie, const std::string& userName) {
  Display* display = OpenPrivateDisplay(displayName, cookie, [](Display*, void*) {}, nullptr);
  if (!display) return TError{TErrorCode::DisplayFailed, "cannot connect to " + displayName};
  char type[] = "localuser";
  std::string value = userName;
  XServerInterpretedAddress address{static_cast<int>(std::strlen(type)), static_cast<int>(value.size()), type,
                                    value.data()};
  XHostAddress host{FamilyServerInterpreted, static_cast<int>(sizeof address), reinterpret_cast<char*>(&address)};
  XAddHost(display, &host);
  // Errors on our connections are ignored, so the list read back says whether it took.
  bool listed = false;
  int count = 0;
  Bool enabled = False;
  if (XHostAddress* hosts = XListHosts(display, &count, &enabled)) {
    for (int i = 0; i < count && !listed; ++i) {
      if (hosts[i].family != FamilyServerInterpreted) continue;
      const auto* entry = reinterpret_cast<const XServerInterpretedAddress*>(hosts[i].address);
      listed = std::string(entry->type, static_cast<size_t>(entry->typelength)) == type &&
               std::string(entry->value, static_cast<size_t>(entry->valuelength)) == userName;
    }
    XFree(hosts);
  }
  ClosePrivateDisplay(display, false);
  if (!listed) return TError{TErrorCode::DisplayFailed, displayName + " does not let " + userName + " connect"};
  return {};
}

void ClosePrivateDisplay(Display* display, bool broken) {
  if (!display) return;
  // Closed and forgotten under the lock, so a connection opened meanwhile at the same address
  // stays ours.
  std::lock_guard lock(gMutex);
  if (!broken) XCloseDisplay(display);
  gOurs.erase(display);
}

}  // namespace lv
