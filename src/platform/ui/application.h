#pragma once
// The application object and the thread hand-offs the window code needs, over Qt.
#include <QApplication>
#include <functional>

namespace lv {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);

  // What escapes a main-thread handler lands here instead of ending the program.
  std::function<void(std::exception_ptr)> OnException;

  bool notify(QObject* receiver, QEvent* event) override;
};

// Picks Qt's platform before the application object exists: the offscreen one when there is no
// display to use, or when nothing is to be shown.
void ChooseUiPlatform(bool show);
// Keeps the toolkit's debug and warning messages off stderr.
void QuietToolkitMessages();

// Runs `work` on the main thread later (a posted message); dropped if `context` is gone.
void PostToMainThread(QObject* context, std::function<void()> work);

// Runs `work` on the main thread and waits for it; an exception it throws is thrown again here.
// Must not be called from the main thread.
void RunOnMainThread(QObject* context, const std::function<void()>& work);

}  // namespace lv
