#pragma once
// The view's size and the paint gate: the resize handshake between the client's view, the private
// screen and the browser's window, and when painting may start. Returns what to do to the screen,
// the window and the frames; the engine does it.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/cef/cef_types.h"

namespace lv {

struct TViewAction {
  enum class TKind { SizeScreen, ResizeWindow, KeepMainSize, InvalidateMain, StartPainting };
  TKind Kind = TKind::SizeScreen;
  int Width = 0;  // device pixels, for SizeScreen and ResizeWindow
  int Height = 0;
  // ResizeWindow only: the window's bounds in the browser's own (logical) pixels, the slack the
  // display allows the size it expects, and the serial to hand back to ResizeFallback.
  int BoundsWidth = 0;
  int BoundsHeight = 0;
  int Slack = 0;
  uint64_t Serial = 0;
  bool operator==(const TViewAction&) const = default;
};

class TViewSizer {
 public:
  using TActions = std::vector<TViewAction>;

  void SetScale(float scale) { FScale = scale; }
  // The client's view (logical pixels) and the browser's window as it is now (device pixels).
  TActions ViewSized(const TCefRect& view, const TCefRect& current);
  // The window changed size: any size change answers the resize we asked for (the browser may
  // round a logical size). MaybeStartPainting follows.
  TActions WindowChanged();
  // The window did not take the size of resize `serial` within its time (or has no id).
  TActions ResizeFallback(uint64_t serial);
  // The page's first settings are applied: painting may start once no resize is on its way.
  TActions PageSettingsApplied();
  TActions MaybeStartPainting();
  bool PaintingOn() const { return FPainting == TPainting::On; }

 private:
  // What painting waits for: the page's first settings, then the first paint.
  enum class TPainting { Waiting, Armed, On };
  void EndWindowResize(TActions& actions);

  float FScale = 1.0f;
  TPainting FPainting = TPainting::Waiting;
  // The window's size asked for, until the window has it; the screen takes it then.
  std::optional<std::pair<int, int>> FWantedSize;
  uint64_t FResizeSerial = 0;
};

}  // namespace lv
