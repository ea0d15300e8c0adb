/*
 * Holds input back in arrival order between HoldForArrival and the Arrived call that matches its
 * serial; NextReleased then hands it out task by task.
 */
#include "platform/cef/real/input_routing.h"

#include <utility>

namespace lv {

bool TInputRouting::SetCursorTracking(bool track) { return std::exchange(FCursorTracking, track) != track; }

std::optional<TInputRouting::TTask> TInputRouting::Admit(TTask task) {
  if (!FInputHeld) return task;
  FHeldInput.push_back(std::move(task));
  return std::nullopt;
}

uint64_t TInputRouting::HoldForArrival(const TCefMouseEvent& move) {
  FInputHeld = true;
  FArrivalMove = move;
  return ++FArrivalSerial;
}

std::optional<TCefMouseEvent> TInputRouting::Arrived(uint64_t serial) {
  // Pong and time limit may both report serial 5: the first takes the move, the second finds none.
  // After a newer hold, 5 no longer matches 6.
  if (serial != FArrivalSerial || !FArrivalMove) return std::nullopt;
  FInputHeld = false;
  return std::exchange(FArrivalMove, std::nullopt);
}

std::optional<TInputRouting::TTask> TInputRouting::NextReleased() {
  if (FInputHeld || FHeldInput.empty()) return std::nullopt;
  TTask task = std::move(FHeldInput.front());
  FHeldInput.pop_front();
  return task;
}

}  // namespace lv
