#pragma once
// We hold the private X server's substructure redirect, as a window manager does: this carries
// out TXWindowRules' decisions on the map, configure and circulate requests of top-level windows,
// watches the page's window for its first drawing, and sets the monitor. This header brings Xlib:
// include it after the other headers.
#include <string>

#include "platform/cef/x11/window_rules.h"
#include "platform/cef/x11/x11_capture.h"
#include "platform/cef/x11/x11_link.h"
#include "platform/cef/x11/x11_pointer.h"

namespace lv {

class TXWindowManager {
 public:
  TXWindowManager(TXLink& ALink, TXWindowRules& ARules, const TXCapture& ACapture, TXPointer& APointer)
      : FLink(ALink), FRules(ARules), FCapture(ACapture), FPointer(APointer) {}
  TXWindowManager(const TXWindowManager&) = delete;
  TXWindowManager& operator=(const TXWindowManager&) = delete;

  // Asks for the redirect; without it (another client holds it), windows are only watched.
  void TakeRedirect();
  // The browser's top-level window is the one of its class, or failing that of its pid.
  void SetBrowserPid(int APid) { FBrowserPid = APid; }
  bool IsBrowserWindow(Window AWindow) const;

  // False when the window is not the page's: it is not mapped, and the caller sorts it out.
  bool OnMapRequest(Window AWindow);
  void OnConfigureRequest(const XConfigureRequestEvent& ARequest);
  void OnCirculateRequest(const XCirculateRequestEvent& ARequest);
  void OnDamage(const XDamageNotifyEvent& ADamage);
  // The page's window is gone, or was never mapped and is destroyed.
  void ForgetDrawWatch(bool AWindowExists);

  TResult<> SetMonitorSize(int AWidth, int AHeight);

 private:
  void AnswerRefusedConfigure(Window AWindow);

  TXLink& FLink;
  TXWindowRules& FRules;
  const TXCapture& FCapture;
  TXPointer& FPointer;
  int FBrowserPid = 0;
  // Every drawing into the page's window, one notice each, with the window's size at that
  // moment: the capture's damage reports only the first drawing after each capture.
  Damage FDrawWatch = 0;
  // The RandR mode we added for the monitor.
  unsigned long FMonitorMode = 0;
};

}  // namespace lv
