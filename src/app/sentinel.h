#pragma once
// Waits, after the browser has closed, for the engine's processes to be gone before the window
// may close: a first wait of max(1500 ms, 200 ms per process), then a look every 100 ms while
// more than two remain, eleven looks at most. Reports once, on the main thread.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>

namespace lv {

class TCEFSentinel : public QObject {
 public:
  // AChildProcessCount: how many of the engine's processes still run (main thread).
  explicit TCEFSentinel(std::function<int()> AChildProcessCount, QObject* parent = nullptr);

  // Any thread; only the first call counts.
  void Start();

  std::function<void()> OnClose;

  int MinimumChildProcessCount = 2;
  int MinInitDelayMs = 1500;
  int DelayPerProcessMs = 200;
  int FinalDelayMs = 100;
  int MaxChecks = 11;

 private:
  void Check();

  std::function<int()> FChildProcessCount;
  std::atomic<bool> FStarted{false};
  QTimer FTimer;
  int FChecks = 0;
  bool FReported = false;
};

}  // namespace lv
