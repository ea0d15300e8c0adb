#pragma once
// The window manager's rules for the page's window on our private display: which map, move,
// resize and restacking requests are granted and at what size, the monitor the browser sees, and
// how long frames wait for the browser to draw after a map or a resize. Kept free of Xlib, so that
// every rule can be checked without a display; TXWindowManager carries the decisions out.
#include <cstdint>
#include <optional>
#include <utility>

namespace lv {

using TXWindowId = unsigned long;  // Xlib's Window
using TXSize = std::pair<int, int>;

// The fields a configure request names (the same bits as Xlib's CWX ... CWStackMode).
enum : unsigned long {
  kXConfigX = 1ul << 0,
  kXConfigY = 1ul << 1,
  kXConfigWidth = 1ul << 2,
  kXConfigHeight = 1ul << 3,
  kXConfigBorder = 1ul << 4,
  kXConfigSibling = 1ul << 5,
  kXConfigStackMode = 1ul << 6,
};

struct TXConfigureAsk {
  TXWindowId Window = 0;
  unsigned long Mask = 0;  // kXConfig* bits
  int Width = 0, Height = 0;
};

struct TXConfigureGrant {
  unsigned long Mask = 0;     // the asked fields that are carried out
  int Width = 0, Height = 0;  // the size given, where Mask names it
  // Part of the geometry asked for is refused: the window is told its real geometry, as a window
  // manager answers a refusal, so that the browser lays the page out for that.
  bool AnswerRefusal = false;
};

class TXWindowRules {
 public:
  // How long frames wait for the browser to draw its window after a map or resize, should it not.
  static constexpr int kDrawWaitLimitMs = 1000;

  // With the root's substructure redirect held, as a window manager holds it, the page's window
  // is the only top-level window we let map. `AMainId` is the page's window once it has mapped
  // (0 before): until then, the first browser window that asks is granted.
  bool WantsPage(TXWindowId AMainId) const { return !FGranted && !AMainId; }
  void GrantPage(TXWindowId AWindow) { FGranted = AWindow; }
  TXWindowId Granted() const { return FGranted; }
  bool IsPage(TXWindowId AWindow, TXWindowId AMainId) const { return AWindow == AMainId || AWindow == FGranted; }
  // The granted window was destroyed; true when it was the granted one.
  bool PageDestroyed(TXWindowId AWindow);

  // The page's window maps at its size, or at the monitor's when it asks one pixel less; frames
  // wait from now until the browser has drawn at the size returned.
  TXSize MapPage(TXSize ASize, int64_t ANowMs);
  TXConfigureGrant Configure(const TXConfigureAsk& AAsk, TXWindowId AMainId, TXSize AMainSize, int64_t ANowMs);
  // Restacking (a circulate request) is granted to every window but the page's, which stays below
  // the pointer's rest.
  bool MayRestack(TXWindowId AWindow, TXWindowId AMainId) const { return !IsPage(AWindow, AMainId); }

  // See TXDisplay::ExpectMainResize and KeepMainSize; `APresent` is the page window's size, when
  // it has mapped.
  void ExpectResize(int AWidth, int AHeight, int ASlack);
  void KeepSize(std::optional<TXSize> APresent);

  // The monitor the browser sees and the root window (the view's device size, 0 until set).
  TXSize Monitor() const { return {FMonitorWidth, FMonitorHeight}; }
  void SetMonitor(int AWidth, int AHeight);

  // Frames of the page's window wait until the browser has drawn at `ASize` (or the limit passes).
  void AwaitDraw(TXSize ASize, int64_t ANowMs);
  // The browser drew into the window while it had `ASize`.
  void Drew(TXSize ASize);
  bool AwaitingDraw(int64_t ANowMs) const { return !FDrawn && ANowMs < FDrawDeadline; }
  // When the wait ends at the latest, -1 when nothing waits.
  int MillisecondsToDrawn(int64_t ANowMs) const;
  // The page's window is gone: nothing waits for it.
  void ForgetDraw();

 private:
  bool MonitorSizedLess(int AWidth, int AHeight) const;

  TXWindowId FGranted = 0;
  // The page's window keeps the size we asked for last: a resize it asks for itself (a page's
  // resizeTo) is refused, as a window manager may refuse one. Unset until we first ask.
  std::optional<TXSize> FExpectedSize;
  int FExpectedSlack = 1;
  std::optional<TXSize> FKeptSize;
  int FMonitorWidth = 0, FMonitorHeight = 0;
  // Until the browser has drawn at the window's new size (or the deadline passes), the screen
  // there still holds what lay below the window or the old size's picture.
  bool FDrawn = true;
  TXSize FDrawSize;
  int64_t FDrawDeadline = 0;
};

}  // namespace lv
