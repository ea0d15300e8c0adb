#pragma once
// Steady-clock milliseconds at which each stage of the start was reached (0: not yet), so that
// the start-up benchmark names the stage that takes the time. Each is marked once, from any thread.
#include <atomic>
#include <cstdint>

#include "platform/process/posix_basics.h"

namespace lv {

struct TStartStages {
  int64_t Begin = 0;           // Start called
  int64_t XvfbReady = 0;       // the private X server took connections
  int64_t BrowserSpawned = 0;  // the browser process runs
  int64_t BrowserAnswered = 0; // its first protocol answer
  int64_t PageAttached = 0;    // attached to its page
  int64_t Ready = 0;           // ready for CreateBrowser
  int64_t FirstPaint = 0;      // the first paint reached the client
};

class TStartMarks {
 public:
  enum TStage { kBegin, kXvfb, kSpawned, kAnswered, kAttached, kReady, kPaint, kStages };

  // The first mark of a stage stays.
  void Mark(TStage stage) {
    int64_t unset = 0;
    FMarks[stage].compare_exchange_strong(unset, SteadyNowMs());
  }
  TStartStages Read() const {
    return {FMarks[kBegin].load(),    FMarks[kXvfb].load(),  FMarks[kSpawned].load(), FMarks[kAnswered].load(),
            FMarks[kAttached].load(), FMarks[kReady].load(), FMarks[kPaint].load()};
  }

 private:
  std::atomic<int64_t> FMarks[kStages] = {};
};

}  // namespace lv
