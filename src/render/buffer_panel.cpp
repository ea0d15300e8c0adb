/*
 * Keeps the view picture in a bitmap behind a timed lock and paints it into the widget. Drawing
 * and resizing the bitmap belong between a successful BeginBufferDraw and EndBufferDraw, because
 * the methods that touch it in between do not lock for themselves. InvalidatePanel then leads to
 * paintEvent, which takes the same lock. The panel's size is mirrored in atomics, apart from the
 * bitmap's size, and BufferIsResized compares the two.
 */
#include "render/buffer_panel.h"

#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QPainter>
#include <QResizeEvent>
#include <chrono>
#include <cmath>

#include "platform/cef/units.h"

namespace lv {

TBufferPanel::TBufferPanel(float scaleFactor, QWidget* parent) : QWidget(parent), FScaleFactor(scaleFactor) {
  // This tells Qt not to clear the background first, so paintEvent has to cover the whole widget
  // on each path.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FWidth = width();
  FHeight = height();
}

bool TBufferPanel::BeginBufferDraw() { return FBufferLock.try_lock_for(BufferLockTimeout); }

void TBufferPanel::EndBufferDraw() { FBufferLock.unlock(); }

bool TBufferPanel::UpdateBufferDimensions(int width, int height) {
  if (FBuffer.Width() == width && FBuffer.Height() == height) return false;
  FBuffer.SetSize(width, height);
  return true;
}

bool TBufferPanel::BufferIsResized(bool takeLock) {
  const float scale = ScaleFactor();
  int expectedWidth = Width();
  int expectedHeight = Height();
  if (scale != 1.0f) {
    // Rounding to logical pixels and back can change a size, so the raw panel size might not match
    // a correctly sized buffer.
    expectedWidth = LogicalToDevice(DeviceToLogical(expectedWidth, scale), scale);
    expectedHeight = LogicalToDevice(DeviceToLogical(expectedHeight, scale), scale);
  }
  std::unique_lock<std::timed_mutex> lock(FBufferLock, std::defer_lock);
  // A caller already holding the lock passes false, as std::timed_mutex is not recursive. A
  // timeout also returns false, so false does not prove that the sizes differ.
  if (takeLock && !lock.try_lock_for(BufferLockTimeout)) return false;
  return FBuffer.Bits() != nullptr && FBuffer.Width() == expectedWidth && FBuffer.Height() == expectedHeight;
}

void TBufferPanel::InvalidatePanel() {
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void TBufferPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The engine's thread resizes the buffer under the lock: nothing of it is read before that.
  std::unique_lock<std::timed_mutex> lock(FBufferLock, std::defer_lock);
  // The wait is short because it blocks the main thread; on a timeout the panel stays white until
  // the next repaint.
  if (!lock.try_lock_for(std::chrono::milliseconds(100)) || FBuffer.Bits() == nullptr) {
    painter.fillRect(rect(), Qt::white);
    return;
  }
  // The buffer's rows lie bottom-up: wrap them as they are and flip while drawing.
  const QImage image(FBuffer.Bits(), FBuffer.Width(), FBuffer.Height(), FBuffer.ScanlineSize(),
                     QImage::Format_RGB32);
  painter.fillRect(rect(), Qt::white);
  // The image only wraps the buffer's memory, so the flipped copy must be made while the lock is
  // held.
  painter.drawImage(QPoint(0, 0), image.mirrored(false, true));
}

void TBufferPanel::ChangeCompositionRange(const TCefRange& selectionRange, const TCefRectDynArray& characterBounds) {
  FCompositionRange = selectionRange;
  FCompositionBounds = characterBounds;
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

QRect TBufferPanel::DeviceToWidget(const TCefRect& rect) const {
  const double ratio = devicePixelRatioF();
  const int left = static_cast<int>(std::floor(rect.x / ratio));
  const int top = static_cast<int>(std::floor(rect.y / ratio));
  // Edges round outwards so the result covers the whole rectangle: at ratio 1.5, x 1 and width 3
  // give left 0 and width 3.
  return {left, top, static_cast<int>(std::ceil((rect.x + rect.width) / ratio)) - left,
          static_cast<int>(std::ceil((rect.y + rect.height) / ratio)) - top};
}

void TBufferPanel::SetBounds(int x, int y, int width, int height) {
  setGeometry(x, y, width, height);
  SizeChanged(width, height);
}

void TBufferPanel::SizeChanged(int width, int height) {
  // On a visible panel setGeometry can reach here through resizeEvent before SetBounds does; the
  // second call then stops, and OnResize is raised once.
  if (width == Width() && height == Height()) return;
  FWidth = width;
  FHeight = height;
  if (OnResize) OnResize();
}

void TBufferPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SizeChanged(event->size().width(), event->size().height());
}

}  // namespace lv
