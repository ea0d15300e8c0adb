#pragma once
// The real engine against the installed Chromium and Xvfb, through a client that records what the
// engine raises. Each test starts its own engine with a fresh profile folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/data_url.h"
#include "e2e/proc_info.h"
#include "platform/cef/real/real_engine.h"

namespace lv::e2e {

using namespace std::chrono_literals;

// Chromium's first start on a cold two-core machine is slow; these bound waits, not pace them.
inline constexpr auto kStartTimeout = 60s;
inline constexpr auto kEventTimeout = 30s;

struct TPaint {
  TCefPaintElementType Kind = PET_VIEW;
  int Width = 0, Height = 0;
  std::vector<TCefRect> Dirty;
  std::vector<uint8_t> Pixels;

  // (red, green, blue) of one pixel.
  std::tuple<int, int, int> Rgb(int x, int y) const;
  // On failure it tells how much is not white, where, and the colour of the first such pixel.
  testing::AssertionResult AllWhite() const;
};

struct TConsoleLine {
  int Level = 0;
  std::string Text, Source;
  int Line = 0;
};

struct TLoadError {
  TCefFrameId Frame;
  int Code = 0;
  std::string Text, Url;
};

struct TPopup {
  std::string Url;
  TCefWindowOpenDisposition Disposition = WOD_UNKNOWN;
  bool UserGesture = false;
};

struct TImeReport {
  TCefRange Range;
  std::vector<TCefRect> Bounds;
};

class TRecordingClient : public IEngineClient {
 public:
  void EnginePaint(TCefPaintElementType kind, std::span<const TCefRect> dirty, const void* buffer, int width,
                   int height) override;
  TCefRect EngineGetViewRect() override;
  bool EngineGetScreenInfo(TCefScreenInfo&) override { return false; }
  void EnginePopupShow(bool show) override;
  void EnginePopupSize(const TCefRect& rect) override;
  bool EngineConsoleMessage(int level, const std::string& message, const std::string& source, int line) override;
  void EngineBeforeClose() override;
  void EngineLoadError(const TCefFrameId& frame, int errorCode, const std::string& errorText,
                       const std::string& failedUrl) override;
  bool EngineBeforePopup(const std::string& targetUrl, TCefWindowOpenDisposition disposition,
                         bool userGesture) override;
  void EngineCursorChange(TCefCursorType cursorType) override;
  void EngineIMECompositionRangeChanged(const TCefRange& range, std::span<const TCefRect> bounds) override;

  // Called on the engine thread after a load error was recorded.
  std::function<void(const TLoadError&)> OnLoadError;

  void SetViewSize(int width, int height);

  // Waits until `predicate` (called under the lock) holds.
  bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kEventTimeout);
  std::optional<TPaint> WaitForPaint(const std::function<bool(const TPaint&)>& predicate, size_t from = 0,
                                     std::chrono::milliseconds timeout = kEventTimeout);
  std::optional<TConsoleLine> WaitForConsole(const std::string& text,
                                             std::chrono::milliseconds timeout = kEventTimeout);
  size_t ConsoleCount(const std::string& text);
  size_t PaintCount();
  size_t ImeCount();

  // Read under WaitFor's lock only.
  std::vector<TPaint> FPaints;
  std::vector<bool> FPopupShows;
  std::vector<TCefRect> FPopupSizes;
  std::vector<TConsoleLine> FConsole;
  std::vector<TLoadError> FLoadErrors;
  std::vector<TPopup> FPopups;
  std::vector<TCefCursorType> FCursors;
  std::vector<TImeReport> FIme;
  int FBeforeClose = 0;

 private:
  template <class F>
  void Record(F change) {
    {
      std::lock_guard lock(FMutex);
      change();
    }
    FChanged.notify_all();
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  TCefRect FViewRect{0, 0, 734, 490};
};

// Polls `condition` until it holds, for conditions no event announces (a process's end, a page's
// answer); false at the deadline.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

class TEngineHarness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the engine and retries CreateBrowser until the engine is ready; `beforeBrowser` runs
  // between the engine's start and the browser's creation. Ends with the first paint of the view.
  ::testing::AssertionResult StartBrowser(const std::function<void()>& beforeBrowser = {});
  // Loads a page whose body is `body` and waits until it has run its last script.
  ::testing::AssertionResult LoadPage(const std::string& body);
  // What `expression` gives in the page, through its console.
  std::optional<std::string> Ask(const std::string& expression);
  // Waits until `expression` gives `expected`: input reaches the page by another way than scripts.
  bool PageShows(const std::string& expression, const std::string& expected);
  void Click(int x, int y, TCefMouseButtonType button = MBT_LEFT, uint32_t modifiers = 0);

  // The browser's own process (its group leader) and our Xvfb, found through /proc.
  std::optional<TProcStat> BrowserProcess() const;
  std::optional<TProcStat> XvfbProcess() const;
  std::vector<std::string> LostReasons();

  std::string FFolder;
  TEngineSettings FSettings;
  std::unique_ptr<IEngineBackend> FEngine;
  TRecordingClient FClient;

 private:
  std::optional<TProcStat> ChildWhoseCommandHas(const std::string& text) const;

  std::mutex FLostMutex;
  std::vector<std::string> FLostReasons;
  int FPages = 0;
  int FQuestions = 0;
};

// Whether a process runs (a zombie does not).
bool Alive(pid_t pid);

}  // namespace lv::e2e
