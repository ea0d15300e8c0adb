#pragma once
// Our connection to the private X server, the atoms the display's parts use and the property
// reads they share. This header brings Xlib, whose macros (Status, None, ...) clash with names
// elsewhere: include it after the other headers.
#include <string>
#include <vector>

#include "platform/cef/cef_types.h"
#include "platform/cef/x11/xvfb_server.h"
#include "platform/error/error.h"

#include <X11/Xlib.h>

namespace lv {

struct TXAtoms {
  Atom WindowType = 0, WindowTypeMenu = 0, WindowTypeTooltip = 0, WmState = 0, WmStateAbove = 0, WmPid = 0;
  Atom WmProtocols = 0, WmPing = 0, WmDeleteWindow = 0, WindowRole = 0, NetWmName = 0, Utf8String = 0;
};

class TXLink {
 public:
  TXLink() = default;
  TXLink(const TXLink&) = delete;
  TXLink& operator=(const TXLink&) = delete;

  // Connects with the cookie and checks for the extensions we use; when one lacks, the connection
  // is left open for the caller's Close.
  TResult<> Open(const std::string& ADisplayName, const TXCookie& ACookie);
  void Close();

  Display* Dpy() const { return FDpy; }
  Window Root() const { return FRoot; }
  int DamageEventBase() const { return FDamageEventBase; }
  const TXAtoms& Atoms() const { return FAtoms; }
  // The connection broke (the server died); nothing more may be asked of it.
  bool Broken() const { return FBroken; }
  bool Usable() const { return FDpy && !FBroken; }
  int Fd() const;
  bool HasQueuedEvents() const;

  std::vector<Atom> AtomList(Window AWindow, Atom AProperty) const;
  long CardinalProperty(Window AWindow, Atom AProperty) const;
  std::string TextProperty(Window AWindow, Atom AProperty, Atom AType) const;
  // WM_CLASS's class part, empty without one.
  std::string ClassName(Window AWindow) const;
  // Empty when the window is gone.
  TCefRect ScreenRect(Window AWindow) const;

 private:
  static void OnIOErrorExit(Display*, void* ASelf);

  Display* FDpy = nullptr;
  Window FRoot = 0;
  int FDamageEventBase = 0;
  bool FBroken = false;
  TXAtoms FAtoms;
};

}  // namespace lv
