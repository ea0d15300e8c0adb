#pragma once
// Where and when the client's input goes: into an open select list by X or over the protocol
// (TPopupInputRouter), and in order behind the X pointer's arrival in the browser's window. The
// X server and the pipe reach the browser by different ways, so input waits while the arrival is
// on its way; the engine asks the display to bring the pointer in and answers the arrival.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/cef/cef_types.h"
#include "platform/cef/devtools/protocol_mapping.h"
#include "platform/cef/real/popup_input.h"

namespace lv {

class TInputRouting {
 public:
  using TTask = std::function<void()>;

  TPopupInputRouter& Popup() { return FPopup; }
  TUtf16Joiner& Joiner() { return FJoiner; }

  // False when tracking was already as asked.
  bool SetCursorTracking(bool track);
  bool CursorTracking() const { return FCursorTracking; }

  // The task back when it may run now; none when it waits behind an arrival.
  std::optional<TTask> Admit(TTask task);
  // `move` brought the X pointer into the window: input waits from now on. The serial names this
  // arrival to Arrived.
  uint64_t HoldForArrival(const TCefMouseEvent& move);
  // The arrival `serial` is handled: the move that brought it, to be sent once more, and input is
  // let go. None for an arrival that is not the latest or was answered already.
  std::optional<TCefMouseEvent> Arrived(uint64_t serial);
  // The next waiting task, in order; none once there is none or the input is held again (a task
  // may hold it: what follows it then waits once more).
  std::optional<TTask> NextReleased();

 private:
  TPopupInputRouter FPopup;
  TUtf16Joiner FJoiner;
  bool FCursorTracking = false;
  // Input waits while the X pointer's arrival in the browser's window is on its way.
  bool FInputHeld = false;
  // The move that brought the X pointer into the window, until its arrival is handled.
  std::optional<TCefMouseEvent> FArrivalMove;
  uint64_t FArrivalSerial = 0;
  std::deque<TTask> FHeldInput;
};

}  // namespace lv
