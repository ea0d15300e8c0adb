#pragma once
// The client's input, carried out on the engine thread: mouse, wheel and keys in order behind the
// X pointer's arrival in the browser's window (TInputRouting), into an open select list by X,
// focus and composition over the protocol. It sees the X pointer through IViewPointer only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/cef_types.h"
#include "platform/cef/devtools/browser_session.h"
#include "platform/cef/devtools/page_targets.h"
#include "platform/cef/real/client_relay.h"
#include "platform/cef/real/input_routing.h"

namespace lv {

// What input needs of the X pointer and the page's window (screen pixels).
class IViewPointer {
 public:
  virtual ~IViewPointer() = default;
  virtual TCefRect MainWindowRect() const = 0;
  // XTest; button 1 left, 2 middle, 3 right.
  virtual void PointerMove(int screenX, int screenY) = 0;
  virtual void PointerButton(int button, bool down) = 0;
  virtual void ParkPointer() = 0;
  // True when it moved a resting pointer to `at`.
  virtual bool BringPointerIn(const TCefPoint& at) = 0;
  // The browser answers with a pong once it has handled the X events before; false: no answer
  // will come.
  virtual bool Ping(unsigned long serial) = 0;
};

class TInputCommands {
 public:
  using TAfter = std::function<void(int milliseconds, std::function<void()> task)>;
  // How long the browser may take to handle the X pointer's arrival in its window.
  static constexpr int kPointerArrivalLimitMs = 2000;

  // `after` runs a task on the engine thread once the time has passed.
  TInputCommands(IViewPointer& pointer, TBrowserSession& session, TPageTargets& targets, const TClientRelay& relay,
                 TAfter after)
      : FPointer(pointer), FSession(session), FTargets(targets), FRelay(relay), FAfter(std::move(after)) {}

  void SetScale(float scale) { FScale = scale; }

  // In order behind the pointer's arrival.
  void MouseClick(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp, int clickCount);
  void MouseMove(const TCefMouseEvent& event, bool mouseLeave);
  void MouseWheel(const TCefMouseEvent& event, int deltaX, int deltaY);
  void Key(const TCefKeyEvent& event);

  void Focus(bool setFocus);
  void ImeSetComposition(const std::string& text, const TCefRange& replacementRange, const TCefRange& selectionRange);
  void ImeCommit(const std::string& text, const TCefRange& replacementRange);
  void ImeCancel();
  void SetCursorTracking(bool track);

  // The select list closed.
  void PopupHidden() { ApplyPointer(FRouting.Popup().PopupHidden()); }
  // The browser answered Ping(serial).
  void Pong(uint64_t serial) { PointerArrived(serial); }

 private:
  void Input(TInputRouting::TTask task);
  void ReleaseHeldInput();
  void PointerArrived(uint64_t serial);
  void ApplyPointer(const std::vector<TPointerAction>& actions);
  void SendMouseMove(const TCefMouseEvent& event, bool mouseLeave);
  std::optional<TCefRect> PopupInView() const;
  TCefPoint ViewToScreen(int x, int y) const;

  IViewPointer& FPointer;
  TBrowserSession& FSession;
  TPageTargets& FTargets;
  const TClientRelay& FRelay;
  TAfter FAfter;
  float FScale = 1.0f;
  TInputRouting FRouting;
};

}  // namespace lv
