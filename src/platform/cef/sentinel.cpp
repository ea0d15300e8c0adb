/*
 * Polls the number of child processes with a single-shot timer until few enough remain or the
 * checks run out, then calls OnClose once.
 */
#include "platform/cef/sentinel.h"

#include <algorithm>

#include "platform/cef/cef_application.h"

namespace lv {

TCEFSentinel::TCEFSentinel(QObject* parent) : QObject(parent) {
  FTimer.setSingleShot(true);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Check(); });
}

int TCEFSentinel::Count() const {
  if (ChildProcessCount) return ChildProcessCount();
  return GlobalCEFApp ? GlobalCEFApp->Backend().ChildProcessCount() : 0;
}

void TCEFSentinel::Start() {
  if (FStarted.exchange(true)) return;
  // Start may come from another thread, but a QTimer must be started in its own.
  QMetaObject::invokeMethod(
      this,
      [this] {
        FTimer.start(std::max(MinInitDelayMs, DelayPerProcessMs * Count()));
      },
      Qt::QueuedConnection);
}

void TCEFSentinel::Check() {
  if (FReported) return;
  ++FChecks;
  // Already incremented, so check MaxChecks + 1 reports whatever the count.
  if (!GlobalCEFApp || Count() <= MinimumChildProcessCount || FChecks > MaxChecks) {
    FReported = true;
    if (OnClose) OnClose();
    return;
  }
  FTimer.start(FinalDelayMs);
}

}  // namespace lv
