#pragma once
// The engine application object: one per process, holds the engine settings and starts the
// engine. The backend that really renders is handed in, so tests can run on the fake one.
// Start-up owns it and hands its backend and scale factor to the window, which passes them on.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/engine_backend.h"

namespace lv {

class TCefApplication {
 public:
  explicit TCefApplication(std::unique_ptr<IEngineBackend> backend);
  ~TCefApplication();  // shuts the engine down
  TCefApplication(const TCefApplication&) = delete;
  TCefApplication& operator=(const TCefApplication&) = delete;

  // Settings; applied by StartMainProcess.
  int LogSeverity = LOGSEVERITY_DISABLE;
  std::string LogFile;
  std::string FrameworkDirPath;
  std::string Cache;
  bool PersistSessionCookies = false;
  bool DisablePDFExtension = false;
  float DeviceScaleFactor = 1.0f;

  // Succeeds only in the browser process once the engine runs. Fails with SubProcess for an engine
  // sub-process (a "--type=" argument: nothing to do here), and with the engine's error when it
  // cannot start.
  TResult<> StartMainProcess(const std::vector<std::string>& arguments);
  // Stops a started engine and returns when no engine process and no engine callback is left;
  // the backend object stays, so components that hold it may still be destroyed safely.
  void Shutdown();

  IEngineBackend& Backend() { return *FBackend; }

  // Runs AThen (on the engine's thread) when the engine becomes ready, or at once when it was
  // ready before; replaces an earlier one, and an empty AThen drops it. The window is created
  // after the engine starts, so the engine's moment may come first.
  void WhenContextInitialized(std::function<void()> AThen);
  // Runs AThen (on any thread) when the engine dies under us, or at once when it died before:
  // the window exists only after the start, and a loss during it must not go unheard.
  void WhenEngineLost(std::function<void(const std::string& why)> AThen);

 private:
  void ContextInitialized();
  void EngineLost(const std::string& why);

  std::unique_ptr<IEngineBackend> FBackend;
  std::mutex FReadyLock;
  bool FContextInitialized = false;
  std::function<void()> FWhenReady;
  std::mutex FLostLock;
  std::optional<std::string> FLostWhy;
  std::function<void(const std::string& why)> FWhenLost;
  bool FStarted = false;
};

// True when the arguments carry an engine sub-process switch.
bool IsEngineSubProcess(const std::vector<std::string>& arguments);

}  // namespace lv
