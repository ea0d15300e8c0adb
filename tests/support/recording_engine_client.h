#pragma once
// An engine client that records everything the engine raises, under a lock, with waits for what
// it records: the end-to-end tests hear the real engine through it, the unit tests the protocol
// layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "platform/cef/engine_backend.h"

namespace lv::test {

// Bounds a wait for something the engine raises; on a cold two-core machine Chromium is slow.
inline constexpr auto kClientEventTimeout = std::chrono::seconds(30);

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
  friend bool operator==(const TLoadError&, const TLoadError&) = default;
};

struct TPopup {
  std::string Url;
  TCefWindowOpenDisposition Disposition = WOD_UNKNOWN;
  bool UserGesture = false;
  friend bool operator==(const TPopup&, const TPopup&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const TLoadError& e) {
  return out << e.Frame << " " << e.Code << " " << e.Text << " " << e.Url;
}
inline std::ostream& operator<<(std::ostream& out, const TPopup& p) {
  return out << p.Url << " " << p.Disposition << " " << p.UserGesture;
}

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
  // What EngineBeforePopup answers: true cancels the popup.
  std::atomic<bool> FCancelPopups = true;

  void SetViewSize(int width, int height);

  // Waits until `predicate` (called under the lock) holds.
  bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kClientEventTimeout);
  std::optional<TPaint> WaitForPaint(const std::function<bool(const TPaint&)>& predicate, size_t from = 0,
                                     std::chrono::milliseconds timeout = kClientEventTimeout);
  std::optional<TConsoleLine> WaitForConsole(const std::string& text,
                                             std::chrono::milliseconds timeout = kClientEventTimeout);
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

}  // namespace lv::test
