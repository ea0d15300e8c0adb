#pragma once
// A bare DevTools client for the benchmarks' comparisons: Debian's Chromium started on its own
// (headless, or headful on an X server of its own), steered over --remote-debugging-pipe with
// nothing of lanternview in between.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lv::bench {

struct TRgb8 {
  uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const TRgb8&, const TRgb8&) = default;
};

// A child process in a group of its own that dies with us; Stop ends the whole group.
class TChild {
 public:
  // AFds: (descriptor in this process, number in the child); all others are closed at exec.
  TChild(const std::vector<std::string>& AArgv, const std::vector<std::pair<int, int>>& AFds,
         const std::vector<std::string>& AExtraEnv);
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() { Stop(std::chrono::seconds(5)); }
  pid_t Pid() const { return FPid; }
  // Waits up to AGrace for it to end by itself, then kills the group; reaps it.
  void Stop(std::chrono::milliseconds AGrace);

 private:
  pid_t FPid = -1;
};

// A private X server, for a headful browser.
class TXServer {
 public:
  // ADpi: the resolution it reports (its millimetres follow from it); 0 leaves its default.
  explicit TXServer(int AWidth = 1920, int AHeight = 1080, int ADpi = 0);
  const std::string& Display() const { return FDisplay; }

 private:
  std::unique_ptr<TChild> FProcess;
  std::string FDisplay;
};

struct TBrowserOptions {
  bool Headless = true;
  std::string Display;  // headful only
  int Width = 1280, Height = 720;
  std::string Url;
  std::vector<std::string> ExtraArgs;  // before the URL
  bool DisableGpu = true;              // false leaves the GPU switches to ExtraArgs
};

class TBareBrowser {
 public:
  using TEventHandler =
      std::function<void(const std::string& AMethod, const nlohmann::json& AParams, const std::string& ASessionId)>;

  // Starts the browser on AOptions.Url and attaches to its page; events go to AOnEvent, on the
  // reader thread.
  TBareBrowser(const TBrowserOptions& AOptions, TEventHandler AOnEvent);
  TBareBrowser(const TBareBrowser&) = delete;
  TBareBrowser& operator=(const TBareBrowser&) = delete;
  ~TBareBrowser();

  pid_t Pid() const { return FProcess->Pid(); }
  const std::string& PageSession() const { return FSession; }
  // Sends and waits for the answer's "result"; throws std::runtime_error on an error or time-out.
  nlohmann::json Call(const std::string& AMethod, const nlohmann::json& AParams = nlohmann::json::object(),
                      const std::string& ASessionId = {},
                      std::chrono::milliseconds ATimeout = std::chrono::seconds(30));
  // On the page's session.
  nlohmann::json PageCall(const std::string& AMethod, const nlohmann::json& AParams = nlohmann::json::object()) {
    return Call(AMethod, AParams, FSession);
  }
  // Sends without waiting for the answer.
  void Post(const std::string& AMethod, const nlohmann::json& AParams, const std::string& ASessionId);
  // The pixel at (AX, AY) of a PNG screenshot: of the whole view, or of that one pixel alone (the
  // cheapest screenshot there is).
  TRgb8 ScreenshotPixel(int AX, int AY, bool AWholeView);

 private:
  void ReadLoop();
  uint64_t Send(const std::string& AMethod, const nlohmann::json& AParams, const std::string& ASessionId);

  std::string FProfile;
  int FToBrowser = -1;
  int FFromBrowser = -1;
  std::unique_ptr<TChild> FProcess;
  TEventHandler FOnEvent;
  std::thread FReader;
  std::mutex FMutex;
  std::condition_variable FAnswered;
  std::map<uint64_t, nlohmann::json> FAnswers;
  bool FClosed = false;
  uint64_t FNextId = 1;
  std::mutex FWriteMutex;
  std::string FSession;
};

// Decodes one pixel of a PNG (8-bit RGB or RGBA). Throws std::runtime_error.
TRgb8 PngPixel(const std::string& APng, int AX, int AY);
// Decodes a whole PNG, rows top-down. Throws std::runtime_error.
struct TRgbImage {
  int Width = 0, Height = 0;
  std::vector<TRgb8> Pixels;
  const TRgb8& At(int AX, int AY) const { return Pixels[static_cast<size_t>(AY) * static_cast<size_t>(Width) + static_cast<size_t>(AX)]; }
};
TRgbImage PngImage(const std::string& APng);
std::string Base64Decode(const std::string& AText);

// Seconds of CPU (user + system) the process has used so far; its threads included, its
// children not.
double ProcessCpuSeconds(pid_t APid);
// The same, summed over every process below APid (not APid itself).
double DescendantsCpuSeconds(pid_t APid);

}  // namespace lv::bench
