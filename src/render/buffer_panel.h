#pragma once
// The drawing surface: holds the view buffer (the whole view picture, guarded by a lock of its
// own) and shows it when the window is visible. The engine's scale factor is fixed for its life:
// the buffer is in device pixels, the engine's view in logical ones.
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "platform/cef/bitmap.h"
#include "platform/cef/cef_cursor.h"

namespace lv {

class TBufferPanel : public QWidget {
 public:
  explicit TBufferPanel(float scaleFactor, QWidget* parent = nullptr);

  // Takes the buffer lock, waiting at most BufferLockTimeout; false if it could not.
  bool BeginBufferDraw();
  void EndBufferDraw();
  // Makes the buffer width x height; true if it had to change.
  bool UpdateBufferDimensions(int width, int height);
  // The buffer exists and has the panel's size after a round trip through logical pixels.
  bool BufferIsResized(bool takeLock);
  int BufferWidth() const { return FBuffer.Width(); }
  int BufferHeight() const { return FBuffer.Height(); }
  int ScanlineSize() const { return FBuffer.ScanlineSize(); }
  uint8_t* BufferBits() { return FBuffer.Bits(); }
  const TBitmap32& Buffer() const { return FBuffer; }
  void BufferDraw(int x, int y, const TBitmap32& bitmap) { DrawBitmap(FBuffer, x, y, bitmap); }
  // Asks for a repaint from the buffer on the main thread; callable from any thread.
  void InvalidatePanel();

  // Moves and sizes the panel; a size change raises OnResize whether or not the panel is shown
  // (a hidden widget gets no resize events of its own).
  void SetBounds(int x, int y, int width, int height);
  // The panel's size, readable from any thread.
  int Width() const { return FWidth.load(std::memory_order_relaxed); }
  int Height() const { return FHeight.load(std::memory_order_relaxed); }
  float ScaleFactor() const { return FScaleFactor; }

  // The panel's IME handling, main thread: keeps a copy of the composition's range and of its
  // characters' bounds (device pixels in the panel) and has the input method move its windows.
  void ChangeCompositionRange(const TCefRange& selectionRange, const TCefRectDynArray& characterBounds);
  const TCefRange& CompositionRange() const { return FCompositionRange; }
  const TCefRectDynArray& CompositionBounds() const { return FCompositionBounds; }
  // A rectangle of the panel's device pixels in the toolkit's widget coordinates.
  QRect DeviceToWidget(const TCefRect& rect) const;

  std::chrono::milliseconds BufferLockTimeout{5000};
  std::function<void()> OnResize;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SizeChanged(int width, int height);

  const float FScaleFactor;
  std::timed_mutex FBufferLock;
  TBitmap32 FBuffer;
  std::atomic<int> FWidth{0};
  std::atomic<int> FHeight{0};
  TCefRange FCompositionRange;
  TCefRectDynArray FCompositionBounds;
};

}  // namespace lv
