#pragma once
// The X pointer: XTest moves and buttons, its rest on a window of ours while no one moves it, its
// arrival in the page's window, and the window manager's ping that tells when the browser has
// handled it. This header brings Xlib: include it after the other headers.
#include "platform/cef/cef_types.h"
#include "platform/cef/x11/window_rules.h"
#include "platform/cef/x11/x11_capture.h"
#include "platform/cef/x11/x11_link.h"

namespace lv {

class TXPointer {
 public:
  // The page's window is the one `ACapture` watches, or before it has mapped, the one `ARules`
  // granted the map.
  TXPointer(TXLink& ALink, const TXCapture& ACapture, const TXWindowRules& ARules)
      : FLink(ALink), FCapture(ACapture), FRules(ARules) {}
  TXPointer(const TXPointer&) = delete;
  TXPointer& operator=(const TXPointer&) = delete;

  void CreateRest();
  Window Rest() const { return FRest; }
  bool RestMapped() const { return FRestMapped; }

  void Move(int AScreenX, int AScreenY);
  void Button(int AButton, bool ADown);
  void Park();
  bool BringIn(const TCefPoint& AAt);
  // A left click at a screen point with the rest mapped: a window holding the pointer (a menu)
  // sees it as a click outside, and no other window of the browser's sees it at all.
  void ClickOutside(int AScreenX, int AScreenY);
  void SayLeft();

  bool Ping(unsigned long ASerial);
  // The browser's answer to Ping, with its serial.
  bool IsPong(const XClientMessageEvent& AMessage, unsigned long& ASerial) const;

 private:
  void MapRest();
  Window PageWindow() const;

  TXLink& FLink;
  const TXCapture& FCapture;
  const TXWindowRules& FRules;
  // Where the pointer rests while no one moves it (Park).
  Window FRest = 0;
  bool FRestMapped = false;
};

}  // namespace lv
