/*
 * Starts and stops the engine backend and passes on its two one-time events, ready and lost.
 * Either event may come before or after its handler is set, so each is remembered under its own
 * lock and a late handler runs at once.
 */
#include "platform/cef/cef_application.h"

namespace lv {

bool IsEngineSubProcess(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i].starts_with("--type=")) return true;
  return false;
}

TCefApplication::TCefApplication(std::unique_ptr<IEngineBackend> backend) : FBackend(std::move(backend)) {}

TCefApplication::~TCefApplication() { Shutdown(); }

void TCefApplication::Shutdown() {
  // Clearing the flag first makes a repeated call harmless, such as the destructor's after an
  // explicit Shutdown.
  if (!FStarted) return;
  FStarted = false;
  FBackend->Shutdown();
}

TResult<> TCefApplication::StartMainProcess(const std::vector<std::string>& arguments) {
  if (IsEngineSubProcess(arguments)) return TError{TErrorCode::SubProcess, {}};
  TEngineSettings settings;
  settings.FrameworkDirPath = FrameworkDirPath;
  settings.LogFile = LogFile;
  settings.LogSeverity = LogSeverity;
  settings.Cache = Cache;
  settings.PersistSessionCookies = PersistSessionCookies;
  settings.DisablePDFExtension = DisablePDFExtension;
  settings.DeviceScaleFactor = DeviceScaleFactor;
  settings.OnContextInitialized = [this] { ContextInitialized(); };
  settings.OnEngineLost = [this](const std::string& why) { EngineLost(why); };
  TResult<> started = FBackend->Start(settings);
  // Stays false after a failed start, so Shutdown then leaves the backend alone.
  FStarted = static_cast<bool>(started);
  return started;
}

void TCefApplication::WhenContextInitialized(std::function<void()> AThen) {
  std::lock_guard lock(FReadyLock);
  FWhenReady = std::move(AThen);
  // Runs under FReadyLock, which is not recursive: AThen must not call WhenContextInitialized
  // itself.
  if (FContextInitialized && FWhenReady) FWhenReady();
}

void TCefApplication::ContextInitialized() {
  // Held while it runs, so that the window cannot drop it and go meanwhile.
  std::lock_guard lock(FReadyLock);
  FContextInitialized = true;
  if (FWhenReady) FWhenReady();
}

void TCefApplication::WhenEngineLost(std::function<void(const std::string& why)> AThen) {
  std::lock_guard lock(FLostLock);
  FWhenLost = std::move(AThen);
  if (FLostWhy && FWhenLost) FWhenLost(*FLostWhy);
}

void TCefApplication::EngineLost(const std::string& why) {
  std::lock_guard lock(FLostLock);
  // Only the first loss counts; later reports neither replace the reason nor run the handler
  // again.
  if (FLostWhy) return;
  FLostWhy = why;
  if (FWhenLost) FWhenLost(why);
}

}  // namespace lv
