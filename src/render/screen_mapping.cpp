#include "render/screen_mapping.h"

#include <QEvent>
#include <cmath>

#include "platform/cef/units.h"

namespace lv {

TCefPoint ViewPointToScreen(int32_t viewX, int32_t viewY, float scale, TCefPoint clientOrigin) {
  return {clientOrigin.x + LogicalToDevice(viewX, scale), clientOrigin.y + LogicalToDevice(viewY, scale)};
}

TScreenMapping::TScreenMapping(QWidget& ApaDraw, float AScale)
    : paDraw(ApaDraw), FWindow(ApaDraw.window()), FScale(AScale) {
  paDraw.installEventFilter(this);
  if (FWindow != &paDraw) FWindow->installEventFilter(this);
  Update();
}

TScreenMapping::~TScreenMapping() {
  paDraw.removeEventFilter(this);
  if (FWindow != &paDraw) FWindow->removeEventFilter(this);
}

void TScreenMapping::ChromiumGetScreenPoint(int32_t viewX, int32_t viewY, int32_t& screenX, int32_t& screenY,
                                            bool& result) const {
  result = true;
  const TCefPoint screen = ViewPointToScreen(viewX, viewY, FScale, ClientOrigin());
  screenX = screen.x;
  screenY = screen.y;
}

TCefPoint TScreenMapping::ClientOrigin() const {
  const uint64_t packed = FOrigin.load(std::memory_order_acquire);
  return {static_cast<int32_t>(static_cast<uint32_t>(packed >> 32)),
          static_cast<int32_t>(static_cast<uint32_t>(packed))};
}

void TScreenMapping::Update() {
  // The toolkit places widgets in device-independent pixels; the screen's device pixels are those
  // times the ratio.
  const double ratio = paDraw.devicePixelRatioF();
  const QPointF origin = paDraw.mapToGlobal(QPointF(0, 0));
  const auto x = static_cast<int32_t>(std::floor(origin.x() * ratio));
  const auto y = static_cast<int32_t>(std::floor(origin.y() * ratio));
  FOrigin.store((static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y),
                std::memory_order_release);
}

bool TScreenMapping::eventFilter(QObject* AWatched, QEvent* AEvent) {
  switch (AEvent->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::ParentChange:
    case QEvent::ScreenChangeInternal:
    // The platform may place the window's client area only once it shows it (frame margins),
    // telling the widget of no move; the first paint comes after that.
    case QEvent::Paint:
      if (AWatched == &paDraw || AWatched == FWindow) Update();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace lv
