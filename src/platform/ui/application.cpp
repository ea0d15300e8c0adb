#include "platform/ui/application.h"

#include <QMetaObject>
#include <cstdlib>

namespace lv {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (OnException) OnException(std::current_exception());
    return false;
  }
}

void ChooseUiPlatform(bool show) {
  if (std::getenv("QT_QPA_PLATFORM")) return;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool haveDisplay = (display && *display) || (wayland && *wayland);
  if (!show || !haveDisplay) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void PostToMainThread(QObject* context, std::function<void()> work) {
  QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void RunOnMainThread(QObject* context, const std::function<void()>& work) {
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      context,
      [&] {
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lv
