/*
 * Owns the one connection the display's parts share, and answers their questions about window
 * properties. Open connects, checks the extensions and fills in the root window and atoms, which
 * the other methods and the parts then rely on. Loss of the server is recorded in a flag by a
 * callback from Xlib, and Usable and Close go by that flag. The property readers turn a missing or
 * mistyped property into an empty or -1 result.
 */
#include "platform/cef/x11/x11_link.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "platform/cef/x11/x11_open.h"

namespace lv {

// Runs inside whichever Xlib call met the failure, and that call then returns to its caller.
// `ASelf` is the link given to Open, so the link must stay at its address while connected.
void TXLink::OnIOErrorExit(Display*, void* ASelf) {
  // Returning instead of exiting: the engine reports the loss and the application decides.
  static_cast<TXLink*>(ASelf)->FBroken = true;
}

TResult<> TXLink::Open(const std::string& ADisplayName, const TXCookie& ACookie) {
  FDpy = OpenPrivateDisplay(ADisplayName, ACookie, &TXLink::OnIOErrorExit, this);
  if (!FDpy) return TError{TErrorCode::DisplayFailed, "cannot connect to the X server " + ADisplayName};
  int errorBase = 0, major = 0, minor = 0, eventBase = 0;
  Bool pixmaps = False;
  // Only the damage event base is kept, since Handle needs it to recognise damage events; the
  // other outputs are required by the calls and discarded.
  if (!XShmQueryVersion(FDpy, &major, &minor, &pixmaps) ||
      !XDamageQueryExtension(FDpy, &FDamageEventBase, &errorBase) ||
      !XFixesQueryExtension(FDpy, &eventBase, &errorBase) ||
      !XTestQueryExtension(FDpy, &eventBase, &errorBase, &major, &minor))
    return TError{TErrorCode::DisplayFailed, "the X server " + ADisplayName + " lacks MIT-SHM, DAMAGE, XFIXES or XTEST"};
  int damageMajor = 1, damageMinor = 1;
  XDamageQueryVersion(FDpy, &damageMajor, &damageMinor);
  int fixesMajor = 5, fixesMinor = 0;
  XFixesQueryVersion(FDpy, &fixesMajor, &fixesMinor);
  FRoot = DefaultRootWindow(FDpy);
  // False creates an atom the server does not know yet, so these can be compared without a check
  // for None. Atom numbers belong to one server, so Close clears them.
  FAtoms.WindowType = XInternAtom(FDpy, "_NET_WM_WINDOW_TYPE", False);
  FAtoms.WindowTypeMenu = XInternAtom(FDpy, "_NET_WM_WINDOW_TYPE_MENU", False);
  FAtoms.WindowTypeTooltip = XInternAtom(FDpy, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  FAtoms.WmState = XInternAtom(FDpy, "_NET_WM_STATE", False);
  FAtoms.WmStateAbove = XInternAtom(FDpy, "_NET_WM_STATE_ABOVE", False);
  FAtoms.WmPid = XInternAtom(FDpy, "_NET_WM_PID", False);
  FAtoms.WmProtocols = XInternAtom(FDpy, "WM_PROTOCOLS", False);
  FAtoms.WmPing = XInternAtom(FDpy, "_NET_WM_PING", False);
  FAtoms.WmDeleteWindow = XInternAtom(FDpy, "WM_DELETE_WINDOW", False);
  FAtoms.WindowRole = XInternAtom(FDpy, "WM_WINDOW_ROLE", False);
  FAtoms.NetWmName = XInternAtom(FDpy, "_NET_WM_NAME", False);
  FAtoms.Utf8String = XInternAtom(FDpy, "UTF8_STRING", False);
  return {};
}

void TXLink::Close() {
  if (!FDpy) return;
  // The broken flag must be read before it is reset below: it decides whether XCloseDisplay is
  // called at all.
  ClosePrivateDisplay(FDpy, FBroken);
  FDpy = nullptr;
  FRoot = 0;
  FDamageEventBase = 0;
  FBroken = false;
  FAtoms = TXAtoms{};
}

// poll() ignores an entry whose descriptor is -1, so a closed link can still be put in a poll set.
int TXLink::Fd() const { return FDpy ? ConnectionNumber(FDpy) : -1; }

// QueuedAlready looks only at events Xlib has in memory; it neither reads the socket nor flushes
// requests.
bool TXLink::HasQueuedEvents() const { return Usable() && XEventsQueued(FDpy, QueuedAlready) > 0; }

std::vector<Atom> TXLink::AtomList(Window AWindow, Atom AProperty) const {
  std::vector<Atom> result;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 64 atoms are read.
  if (XGetWindowProperty(FDpy, AWindow, AProperty, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (format == 32) {
      // Xlib hands out format 32 items as an array of long, which is 8 bytes each on 64-bit Linux,
      // so a 32-bit pointer would misread them.
      const auto* atoms = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) result.push_back(static_cast<Atom>(atoms[i]));
    }
    XFree(data);
  }
  return result;
}

long TXLink::CardinalProperty(Window AWindow, Atom AProperty) const {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(FDpy, AWindow, AProperty, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    // A property of another type still returns Success, but with a count of 0; the check keeps -1
    // in that case.
    if (format == 32 && count == 1) value = *reinterpret_cast<const long*>(data);
    XFree(data);
  }
  return value;
}

std::string TXLink::TextProperty(Window AWindow, Atom AProperty, Atom AType) const {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // 256 units of 4 bytes: text beyond 1024 bytes is cut off.
  if (XGetWindowProperty(FDpy, AWindow, AProperty, 0, 256, False, AType, &actual, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return text;
}

std::string TXLink::ClassName(Window AWindow) const {
  std::string name;
  XClassHint hint{};
  if (XGetClassHint(FDpy, AWindow, &hint)) {
    if (hint.res_class) name = hint.res_class;
    // XGetClassHint allocates both strings, so the unused instance name has to be freed too.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return name;
}

TCefRect TXLink::ScreenRect(Window AWindow) const {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(FDpy, AWindow, &attributes)) return {};
  // X gives the position relative to the parent, so it is a screen position for direct children of
  // the root.
  return {attributes.x, attributes.y, attributes.width, attributes.height};
}

}  // namespace lv
