#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/frame.h"

namespace lv::host {

// Everything the draw link's reader thread produces: files, and what the summary reports.
class TFrameSink {
 public:
  // Numbered files only when asked: a run at 60 frames/s would otherwise write about 50 MB/s.
  TFrameSink(std::filesystem::path AOut, bool AKeepAll, bool APngAll)
      : FOut(std::move(AOut)), FKeepAll(AKeepAll), FPngAll(APngAll) {}

  void Take(const std::shared_ptr<const std::vector<uint8_t>>& APayload);
  // A picture that came too soon after the last write waits; the run writes it when it is due,
  // so the latest files reach a still page's last picture without waiting for another frame.
  std::optional<std::chrono::steady_clock::time_point> LatestDue();
  void WriteLatestIfDue();
  void Finish();

  size_t Pictures() const { return FPictures; }
  size_t Invalid() const { return FInvalid; }
  std::string LastSize() const {
    return FWidth ? std::to_string(FWidth) + "x" + std::to_string(FHeight) : std::string("none");
  }

 private:
  void WriteRaw(const std::filesystem::path& APath, const std::vector<uint8_t>& ABytes);
  // Each latest file is replaced whole, so a viewer never reads half a picture.
  void WriteLatest();

  std::filesystem::path FOut;
  bool FKeepAll;
  bool FPngAll;
  std::atomic<size_t> FMessages{0};
  std::atomic<size_t> FPictures{0};
  std::atomic<size_t> FInvalid{0};
  std::atomic<int> FWidth{0};
  std::atomic<int> FHeight{0};
  std::mutex FMutex;  // FLatest, FLatestPayload and the latest files' bookkeeping
  std::optional<TFrame> FLatest;
  std::shared_ptr<const std::vector<uint8_t>> FLatestPayload;
  std::chrono::steady_clock::time_point FLatestWritten{};
  bool FLatestIsWritten = false;
};

}  // namespace lv::host
