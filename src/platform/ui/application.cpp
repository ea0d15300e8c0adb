#include "platform/ui/application.h"

#include <QMetaObject>
#include <cstdio>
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
  // A display that cannot be opened falls back to running unseen rather than aborting.
  setenv("QT_QPA_PLATFORM", show && haveDisplay ? "xcb;wayland;offscreen" : "offscreen", 1);
}

void QuietToolkitMessages() {
  // The toolkit's own chatter is not ours to print; what it cannot survive still shows.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::fprintf(stderr, "lanternview: %s\n", message.toLocal8Bit().constData());
  });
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
