/*
 * Delays the close report by timer: Start queues the first wait, and Check then rearms the timer
 * until few enough processes remain or the looks run out.
 */
#include "app/sentinel.h"

#include <algorithm>

namespace lv {

TCEFSentinel::TCEFSentinel(std::function<int()> AChildProcessCount, QObject* parent)
    : QObject(parent), FChildProcessCount(std::move(AChildProcessCount)) {
  FTimer.setSingleShot(true);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Check(); });
}

void TCEFSentinel::Start() {
  if (FStarted.exchange(true)) return;
  // A QTimer must be started from its own thread, hence the queued call. Ten processes give
  // max(1500, 2000) = 2000 ms.
  QMetaObject::invokeMethod(
      this, [this] { FTimer.start(std::max(MinInitDelayMs, DelayPerProcessMs * FChildProcessCount())); },
      Qt::QueuedConnection);
}

void TCEFSentinel::Check() {
  if (FReported) return;
  ++FChecks;
  if (FChildProcessCount() <= MinimumChildProcessCount || FChecks > MaxChecks) {
    FReported = true;
    if (OnClose) OnClose();
    return;
  }
  FTimer.start(FinalDelayMs);
}

}  // namespace lv
