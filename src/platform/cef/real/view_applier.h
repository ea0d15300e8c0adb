#pragma once
// Carries out the view sizer's actions on the private screen and the browser's window: the
// client's view size, the window's changes and the fallback when the window does not take the
// size asked for. It sees the screen through IViewScreen only.
#include <functional>
#include <string>
#include <vector>

#include "platform/cef/cef_types.h"
#include "platform/cef/devtools/browser_session.h"
#include "platform/cef/real/page_attach.h"
#include "platform/cef/real/view_size.h"
#include "platform/error/error.h"

namespace lv {

// What the view's size needs of the private screen and the page's window (device pixels).
class IViewScreen {
 public:
  virtual ~IViewScreen() = default;
  // Sizes the private screen to a view of width x height device pixels and frees the rest.
  virtual TResult<> SizeScreen(int width, int height) = 0;
  virtual bool Broken() const = 0;
  virtual TCefRect MainWindowRect() const = 0;
  virtual void ExpectMainResize(int width, int height, int slack) = 0;
  virtual void KeepMainSize() = 0;
  virtual void InvalidateMain() = 0;
  virtual void StartPainting() = 0;
};

class TViewApplier {
 public:
  using TAfter = std::function<void(int milliseconds, std::function<void()> task)>;
  // How long the window may take to answer a resize before the view paints what there is.
  static constexpr int kResizeFallbackMs = 1000;

  // `after` runs a task on the engine thread once the time has passed.
  TViewApplier(IViewScreen& screen, TBrowserSession& session, TPageAttach& attach, TAfter after)
      : FScreen(screen), FSession(session), FAttach(attach), FAfter(std::move(after)) {}

  void SetScale(float scale) { FSizer.SetScale(scale); }
  bool PaintingOn() const { return FSizer.PaintingOn(); }

  // The client's view, logical pixels.
  void ViewSized(const TCefRect& view) { Apply(FSizer.ViewSized(view, FScreen.MainWindowRect())); }
  void WindowChanged() { Apply(FSizer.WindowChanged()); }
  void MaybeStartPainting() { Apply(FSizer.MaybeStartPainting()); }
  void PageSettingsApplied() { Apply(FSizer.PageSettingsApplied()); }

 private:
  void Apply(const std::vector<TViewAction>& actions);
  void ResizeScreen(int width, int height);
  void ResizeWindow(const TViewAction& resize);
  void WithWindowId(std::function<void(int)> then);

  IViewScreen& FScreen;
  TBrowserSession& FSession;
  TPageAttach& FAttach;
  TAfter FAfter;
  TViewSizer FSizer;
};

}  // namespace lv
