#pragma once
// The engine's screen-point question: where a view point (logical pixels) lies on the screen. The
// engine asks on its own thread, where the toolkit may not be used, so the main thread keeps
// paDraw's screen position current from its move events and the answer reads only that copy.
#include <QObject>
#include <QWidget>
#include <atomic>
#include <cstdint>

#include "platform/cef/cef_types.h"

namespace lv {

// The view point converted from logical to device pixels with `scale`, then mapped as paDraw's
// ClientToScreen does, paDraw's client origin lying at `clientOrigin` (screen device pixels).
TCefPoint ViewPointToScreen(int32_t viewX, int32_t viewY, float scale, TCefPoint clientOrigin);

class TScreenMapping final : public QObject {
 public:
  // AScale: the engine's device scale factor.
  TScreenMapping(QWidget& ApaDraw, float AScale);
  ~TScreenMapping() override;

  // Engine thread. Always answers: `result` is true.
  void ChromiumGetScreenPoint(int32_t viewX, int32_t viewY, int32_t& screenX, int32_t& screenY, bool& result) const;

  // paDraw's client origin on the screen in device pixels, as the main thread last saw it.
  TCefPoint ClientOrigin() const;
  // Main thread: reads paDraw's position again.
  void Update();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QWidget& paDraw;
  QWidget* FWindow;
  const float FScale;
  std::atomic<uint64_t> FOrigin{0};  // x in the high half, y in the low half
};

}  // namespace lv
