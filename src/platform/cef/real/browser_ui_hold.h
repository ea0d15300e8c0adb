#pragma once
// Whether the frames are held while something of the browser's own is over the page: a
// dialog's shade, or the browser's own page after a renderer died. Returns what the display is to
// hold and the timers to set; the engine sets them and hands each back when it is due.
#include <cstdint>
#include <optional>

#include "platform/cef/devtools/browser_session.h"

namespace lv {

struct TUiHoldTimer {
  enum class TKind { DialogClosed, Uncover };
  TKind Kind = TKind::Uncover;
  int Milliseconds = 0;
  uint64_t Generation = 0;
  bool operator==(const TUiHoldTimer&) const = default;
};

struct TUiHoldStep {
  struct THold {
    bool DialogOpen = false;  // for the display's stray-menu rule
    bool Hold = false;
    bool operator==(const THold&) const = default;
  };
  std::optional<THold> Show;  // tell the display, when set
  std::optional<TUiHoldTimer> Timer;
  bool operator==(const TUiHoldStep&) const = default;
};

class TBrowserUiHold {
 public:
  static constexpr int kDialogShadeMs = 150;
  static constexpr int kFirstPaintWaitMs = 1000;
  static constexpr int kCoveredLimitMs = 5000;

  TUiHoldStep DialogShown(bool open);
  TUiHoldStep PageCovered(TPageCovered::TStage stage);
  TUiHoldStep TimerDue(const TUiHoldTimer& timer);

 private:
  TUiHoldStep Uncover(uint64_t generation);
  TUiHoldStep::THold Hold() const { return {FDialogOpen, FDialogOpen || FPageCovered}; }

  // What of the browser is over the page: its frames are held while either is.
  bool FDialogOpen = false;
  bool FPageCovered = false;
  uint64_t FDialogGeneration = 0;
  uint64_t FCoverGeneration = 0;
};

}  // namespace lv
