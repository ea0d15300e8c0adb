#include "platform/ui/application.h"

#include <QMetaObject>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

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

void KeepUiInDevicePixels() {
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  // These two scale the widgets even then.
  unsetenv("QT_SCALE_FACTOR");
  unsetenv("QT_SCREEN_SCALE_FACTORS");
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

struct TMainThreadHandOffState {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Abandoned = false;
};

namespace {

enum class TCallStage { Queued, Running, Done, Dropped };

// The toolkit's event queue orders a post before its run, but inside a library the thread
// sanitizer does not see into; taken around the post and at the start of the run, this lock makes
// that order one it sees. Never held for longer than a post.
std::mutex& PostLock() {
  static std::mutex lock;
  return lock;
}

// One hand-off. The posted functor holds it; when Qt destroys the functor unrun (its context
// gone), the waiter is released instead of waiting for ever.
struct TCall {
  std::shared_ptr<TMainThreadHandOffState> State;  // outlives the waiter when the functor does
  TCallStage Stage = TCallStage::Queued;
  std::exception_ptr Failure;
};

struct TCallTicket {
  explicit TCallTicket(std::shared_ptr<TCall> ACall) : Call(std::move(ACall)) {}
  TCallTicket(const TCallTicket&) = delete;
  TCallTicket& operator=(const TCallTicket&) = delete;
  std::shared_ptr<TCall> Call;
  ~TCallTicket() {
    std::lock_guard lock(Call->State->Lock);
    if (Call->Stage == TCallStage::Queued) Call->Stage = TCallStage::Dropped;
    Call->State->Changed.notify_all();
  }
};

}  // namespace

TMainThreadHandOff::TMainThreadHandOff(QObject* AContext)
    : FContext(AContext), FState(std::make_shared<TMainThreadHandOffState>()) {}

bool TMainThreadHandOff::Run(const std::function<void()>& work) {
  auto call = std::make_shared<TCall>();
  call->State = FState;
  {
    std::lock_guard lock(FState->Lock);
    if (FState->Abandoned) return false;
  }
  auto ticket = std::make_shared<TCallTicket>(call);
  std::unique_lock posting(PostLock());
  // `work` is only touched once the stage says the waiter is still there to own it.
  QMetaObject::invokeMethod(
      FContext,
      [ticket, &work] {
        { std::lock_guard posted(PostLock()); }
        TCall& c = *ticket->Call;
        {
          std::lock_guard lock(c.State->Lock);
          // Abandoned: the waiter may not have woken yet, but its work must not begin.
          if (c.Stage != TCallStage::Queued || c.State->Abandoned) return;
          c.Stage = TCallStage::Running;
        }
        std::exception_ptr failure;
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
        std::lock_guard lock(c.State->Lock);
        c.Failure = std::move(failure);
        c.Stage = TCallStage::Done;
        c.State->Changed.notify_all();
      },
      Qt::QueuedConnection);
  posting.unlock();
  ticket.reset();

  std::unique_lock lock(FState->Lock);
  FState->Changed.wait(lock, [&] {
    return call->Stage == TCallStage::Done || call->Stage == TCallStage::Dropped ||
           (FState->Abandoned && call->Stage == TCallStage::Queued);
  });
  if (call->Stage != TCallStage::Done) {
    call->Stage = TCallStage::Dropped;
    return false;
  }
  // Taken out under the lock: the exception then ends on this thread, not with the functor on
  // the main thread, whose reference counts the thread sanitizer cannot see.
  const std::exception_ptr failure = std::exchange(call->Failure, nullptr);
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TMainThreadHandOff::Abandon() {
  std::lock_guard lock(FState->Lock);
  FState->Abandoned = true;
  FState->Changed.notify_all();
}

void RunOnMainThread(QObject* context, const std::function<void()>& work) {
  TMainThreadHandOff(context).Run(work);
}

}  // namespace lv
