#include "support/recording_engine_client.h"

#include <algorithm>

namespace lv::test {

std::tuple<int, int, int> TPaint::Rgb(int x, int y) const {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 4;
  return {Pixels[at + 2], Pixels[at + 1], Pixels[at]};
}

testing::AssertionResult TPaint::AllWhite() const {
  size_t count = 0;
  int left = Width, top = Height, right = -1, bottom = -1, firstX = 0;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      if (Rgb(x, y) == std::tuple(255, 255, 255)) continue;
      if (count++ == 0) {
        left = right = firstX = x;
        top = y;
      }
      left = std::min(left, x);
      right = std::max(right, x);
      bottom = y;
    }
  }
  if (count == 0) return testing::AssertionSuccess();
  const auto [r, g, b] = Rgb(firstX, top);
  return testing::AssertionFailure() << count << " pixels not white, within x " << left << ".." << right << ", y "
                                     << top << ".." << bottom << "; the first is (" << r << ", " << g
                                     << ", " << b << ")";
}

void TRecordingClient::EnginePaint(TCefPaintElementType kind, std::span<const TCefRect> dirty, const void* buffer,
                                   int width, int height) {
  TPaint paint{kind, width, height, {dirty.begin(), dirty.end()}, {}};
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  paint.Pixels.assign(bytes, bytes + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  Record([&] { FPaints.push_back(std::move(paint)); });
}

TCefRect TRecordingClient::EngineGetViewRect() {
  std::lock_guard lock(FMutex);
  return FViewRect;
}

void TRecordingClient::EnginePopupShow(bool show) {
  Record([&] { FPopupShows.push_back(show); });
}

void TRecordingClient::EnginePopupSize(const TCefRect& rect) {
  Record([&] { FPopupSizes.push_back(rect); });
}

bool TRecordingClient::EngineConsoleMessage(int level, const std::string& message, const std::string& source,
                                            int line) {
  Record([&] { FConsole.push_back({level, message, source, line}); });
  return false;
}

void TRecordingClient::EngineBeforeClose() {
  Record([&] { ++FBeforeClose; });
}

void TRecordingClient::EngineLoadError(const TCefFrameId& frame, int errorCode, const std::string& errorText,
                                       const std::string& failedUrl) {
  const TLoadError error{frame, errorCode, errorText, failedUrl};
  Record([&] { FLoadErrors.push_back(error); });
  if (OnLoadError) OnLoadError(error);
}

bool TRecordingClient::EngineBeforePopup(const std::string& targetUrl, TCefWindowOpenDisposition disposition,
                                         bool userGesture) {
  Record([&] { FPopups.push_back({targetUrl, disposition, userGesture}); });
  return FCancelPopups;
}

void TRecordingClient::EngineCursorChange(TCefCursorType cursorType) {
  Record([&] { FCursors.push_back(cursorType); });
}

void TRecordingClient::EngineIMECompositionRangeChanged(const TCefRange& range, std::span<const TCefRect> bounds) {
  Record([&] { FIme.push_back({range, {bounds.begin(), bounds.end()}}); });
}

void TRecordingClient::SetViewSize(int width, int height) {
  std::lock_guard lock(FMutex);
  FViewRect = {0, 0, width, height};
}

bool TRecordingClient::WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, timeout, predicate);
}

std::optional<TPaint> TRecordingClient::WaitForPaint(const std::function<bool(const TPaint&)>& predicate, size_t from,
                                                     std::chrono::milliseconds timeout) {
  std::optional<TPaint> found;
  WaitFor(
      [&] {
        for (size_t i = from; i < FPaints.size(); ++i) {
          if (predicate(FPaints[i])) {
            found = FPaints[i];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<TConsoleLine> TRecordingClient::WaitForConsole(const std::string& text,
                                                             std::chrono::milliseconds timeout) {
  std::optional<TConsoleLine> found;
  WaitFor(
      [&] {
        for (const auto& line : FConsole) {
          if (line.Text == text) {
            found = line;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

size_t TRecordingClient::ConsoleCount(const std::string& text) {
  std::lock_guard lock(FMutex);
  return static_cast<size_t>(
      std::count_if(FConsole.begin(), FConsole.end(), [&](const TConsoleLine& l) { return l.Text == text; }));
}

size_t TRecordingClient::PaintCount() {
  std::lock_guard lock(FMutex);
  return FPaints.size();
}

size_t TRecordingClient::ImeCount() {
  std::lock_guard lock(FMutex);
  return FIme.size();
}

}  // namespace lv::test
