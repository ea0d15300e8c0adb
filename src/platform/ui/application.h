#pragma once
// The application object and the thread hand-offs the window code needs, over Qt.
#include <QApplication>
#include <functional>
#include <memory>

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
// Before the application object exists: keeps the toolkit's widgets in the screen's device
// pixels, whatever the display's DPI (Xft.dpi) or the session's toolkit variables say. The window
// is laid out in device pixels, as the engine's frames are: scaled again by the toolkit, it would
// magnify the view and put a person's clicks off what it shows.
void KeepUiInDevicePixels();
// Keeps the toolkit's debug and warning messages off stderr.
void QuietToolkitMessages();

// Runs `work` on the main thread later (a posted message); dropped if `context` is gone.
void PostToMainThread(QObject* context, std::function<void()> work);

struct TMainThreadHandOffState;

// Hands work from another thread to the main thread and waits for it, and lets the main thread,
// when it stops, release a thread still waiting: a blocking queued call would deadlock a main
// thread that joins that waiting thread.
class TMainThreadHandOff {
 public:
  explicit TMainThreadHandOff(QObject* AContext);

  // Runs `work` on the main thread and waits for it; an exception it throws is thrown again here.
  // Returns false, without running it, when `Abandon` came first or the work was dropped (its
  // context gone). Must not be called from the main thread.
  bool Run(const std::function<void()>& work);
  // Releases every waiting `Run` whose work has not begun and makes later ones return at once.
  // Work already running is waited for. Any thread.
  void Abandon();

 private:
  QObject* FContext;
  std::shared_ptr<TMainThreadHandOffState> FState;
};

// Runs `work` on the main thread and waits for it; an exception it throws is thrown again here.
// Must not be called from the main thread.
void RunOnMainThread(QObject* context, const std::function<void()>& work);

}  // namespace lv
