/*
 * Lets the view and the input drive one shared TXDisplay through two narrow interfaces, passing
 * calls straight on. Sizing the screen is the exception, as it involves the X server too. It holds
 * references and owns neither object, so both must outlive it.
 */
#pragma once
// The private X display as the view and input parts see it: each only the few calls it needs.
#include "platform/cef/real/input_commands.h"
#include "platform/cef/real/view_applier.h"
#include "platform/cef/x11/x11_display.h"
#include "platform/cef/x11/xvfb_server.h"

namespace lv {

class TDisplayPorts final : public IViewScreen, public IViewPointer {
 public:
  TDisplayPorts(TXDisplay& display, TXvfbServer& xvfb) : FDisplay(display), FXvfb(xvfb) {}

  TResult<> SizeScreen(int width, int height) override {
    // A failed resize returns here, before the server's framebuffer is touched, so the release
    // follows only a size the display accepted.
    if (auto set = FDisplay.SetMonitorSize(width, height); !set) return set;
    FXvfb.ReleaseFramebuffer(width, height);
    return {};
  }
  bool Broken() const override { return FDisplay.Broken(); }
  TCefRect MainWindowRect() const override { return FDisplay.MainWindowRect(); }
  void ExpectMainResize(int width, int height, int slack) override { FDisplay.ExpectMainResize(width, height, slack); }
  void KeepMainSize() override { FDisplay.KeepMainSize(); }
  // Fixed to the main surface; a popup repaint has to be asked of the display itself.
  void InvalidateMain() override { FDisplay.Invalidate(TXSurface::Main); }
  void StartPainting() override { FDisplay.StartPainting(); }

  void PointerMove(int screenX, int screenY) override { FDisplay.PointerMove(screenX, screenY); }
  void PointerButton(int button, bool down) override { FDisplay.PointerButton(button, down); }
  void ParkPointer() override { FDisplay.ParkPointer(); }
  bool BringPointerIn(const TCefPoint& at) override { return FDisplay.BringPointerIn(at); }
  bool Ping(unsigned long serial) override { return FDisplay.Ping(serial); }

 private:
  TXDisplay& FDisplay;
  TXvfbServer& FXvfb;
};

}  // namespace lv
