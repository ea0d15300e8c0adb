#pragma once
// The page the engine attaches to and what readiness still waits for besides the session and the
// window: the first discovery of targets and the first page's navigation to about:blank.
#include <string>

namespace lv {

class TPageAttach {
 public:
  // What Ready waits for; one bit each.
  enum : unsigned { kAwaitDiscovery = 1, kAwaitNavigation = 2 };

  // The first page target is ours; false for a later one, or none.
  bool Adopt(const std::string& targetId) {
    if (!FTargetId.empty() || targetId.empty()) return false;
    FTargetId = targetId;
    return true;
  }
  const std::string& TargetId() const { return FTargetId; }
  void StepDone(unsigned step) { FReadyAwaits &= ~step; }
  bool StepsDone() const { return FReadyAwaits == 0; }
  // The browser's window of the page, 0 until it is known.
  int WindowId() const { return FWindowId; }
  void SetWindowId(int windowId) { FWindowId = windowId; }

 private:
  unsigned FReadyAwaits = kAwaitDiscovery | kAwaitNavigation;
  std::string FTargetId;
  int FWindowId = 0;
};

}  // namespace lv
