#include "platform/cef/real/view_size.h"

#include <algorithm>
#include <cmath>

#include "platform/cef/engine_backend.h"
#include "platform/cef/units.h"

namespace lv {

namespace {

using TKind = TViewAction::TKind;

TViewAction Do(TKind kind, int width = 0, int height = 0) { return {kind, width, height, 0, 0, 0, 0}; }

}  // namespace

TViewSizer::TActions TViewSizer::ViewSized(const TCefRect& view, const TCefRect& current) {
  const int width = std::clamp(LogicalToDevice(view.width, FScale), 1, kMaxViewWidth);
  const int height = std::clamp(LogicalToDevice(view.height, FScale), 1, kMaxViewHeight);
  if (current.width == width && current.height == height) {
    // Same size: the caller still waits for the paint that follows a resize.
    FWantedSize.reset();
    TActions actions = {Do(TKind::SizeScreen, width, height), Do(TKind::KeepMainSize), Do(TKind::InvalidateMain)};
    for (const TViewAction& action : MaybeStartPainting()) actions.push_back(action);
    return actions;
  }
  // The screen first, as the browser keeps its window within the screen it knows, and one pixel
  // larger than the window each way until the window has its size. The browser asks one pixel
  // less for a window as large as a monitor; when the screen's change makes it size the window
  // a second time before it has heard of the first, it stays laid out for that smaller size.
  TActions actions = {Do(TKind::SizeScreen, std::max(current.width, width) + 1, std::max(current.height, height) + 1)};
  FWantedSize = std::make_pair(width, height);
  // Window bounds are in the browser's own (logical) pixels.
  actions.push_back({TKind::ResizeWindow, width, height, std::max(1, DeviceToLogical(width, FScale)),
                     std::max(1, DeviceToLogical(height, FScale)), static_cast<int>(std::ceil(FScale)),
                     ++FResizeSerial});
  return actions;
}

void TViewSizer::EndWindowResize(TActions& actions) {
  if (!FWantedSize) return;
  const auto [width, height] = *FWantedSize;
  FWantedSize.reset();
  // The window has its size, or will not take it: the screen becomes the view's.
  actions.push_back(Do(TKind::SizeScreen, width, height));
}

TViewSizer::TActions TViewSizer::WindowChanged() {
  TActions actions;
  EndWindowResize(actions);
  return actions;
}

TViewSizer::TActions TViewSizer::ResizeFallback(uint64_t serial) {
  // The window did not take the size (a minimum size, say): paint what there is.
  if (FResizeSerial != serial || !FWantedSize) return {};
  TActions actions;
  EndWindowResize(actions);
  actions.push_back(Do(TKind::KeepMainSize));
  actions.push_back(Do(TKind::InvalidateMain));
  for (const TViewAction& action : MaybeStartPainting()) actions.push_back(action);
  return actions;
}

TViewSizer::TActions TViewSizer::PageSettingsApplied() {
  if (FPainting == TPainting::Waiting) FPainting = TPainting::Armed;
  return MaybeStartPainting();
}

TViewSizer::TActions TViewSizer::MaybeStartPainting() {
  if (FPainting != TPainting::Armed || FWantedSize) return {};
  FPainting = TPainting::On;
  return {Do(TKind::StartPainting)};
}

}  // namespace lv
