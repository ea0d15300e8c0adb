/*
 * Saves incoming frames as files and counts them. Take handles one message: it writes the numbered
 * files if asked, then stores the picture as the latest under FMutex. The latest files are
 * rewritten at most once per kLatestInterval; a picture held back is written by WriteLatestIfDue
 * after the time LatestDue gives, or by Finish, which doesn't wait.
 */
#include "host/cli_frame_sink.h"

#include <cstdio>
#include <fstream>

#include "host/cli_output.h"

namespace lv::host {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {
// PNG encoding costs far more than a frame's arrival; latest.png need not keep pace.
constexpr auto kLatestInterval = 250ms;
}  // namespace

void TFrameSink::Take(const std::shared_ptr<const std::vector<uint8_t>>& APayload) {
  // Empty messages use up a number as well, so file numbers start at 1 and may have gaps.
  const size_t index = ++FMessages;
  if (APayload->empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06zu", index);
  // Written before decoding, so a payload that turns out invalid is still kept for inspection.
  if (FKeepAll) WriteRaw(FOut / (std::string(name) + ".bmp"), *APayload);
  try {
    TFrame frame = TFrame::Decode(APayload);
    FWidth = frame.Width();
    FHeight = frame.Height();
    if (FPngAll) frame.SavePng((FOut / (std::string(name) + ".png")).string());
    std::lock_guard lock(FMutex);
    FLatest = frame;
    FLatestPayload = APayload;
    FLatestIsWritten = false;
    if (TClock::now() - FLatestWritten >= kLatestInterval) WriteLatest();
  } catch (const TFrameError& e) {
    // Only the first ten are printed; later ones are just counted.
    if (++FInvalid <= 10) Print("frame " + std::to_string(index) + " is not a valid frame: " + e.what(), stderr);
  } catch (const std::exception& e) {
    Print(std::string("cannot save frame: ") + e.what(), stderr);
  }
  ++FPictures;
}

std::optional<TClock::time_point> TFrameSink::LatestDue() {
  std::lock_guard lock(FMutex);
  if (!FLatest || FLatestIsWritten) return std::nullopt;
  return FLatestWritten + kLatestInterval;
}

void TFrameSink::WriteLatestIfDue() {
  std::lock_guard lock(FMutex);
  if (FLatest && !FLatestIsWritten && TClock::now() - FLatestWritten >= kLatestInterval) WriteLatest();
}

void TFrameSink::Finish() {
  std::lock_guard lock(FMutex);
  if (FLatest && !FLatestIsWritten) WriteLatest();
}

void TFrameSink::WriteRaw(const std::filesystem::path& APath, const std::vector<uint8_t>& ABytes) {
  std::ofstream file(APath, std::ios::binary);
  file.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
  if (!file) Print("cannot write " + APath.string(), stderr);
}

// The caller must hold FMutex.
void TFrameSink::WriteLatest() {
  try {
    WriteRaw(FOut / "latest.bmp.tmp", *FLatestPayload);
    std::filesystem::rename(FOut / "latest.bmp.tmp", FOut / "latest.bmp");
    FLatest->SavePng((FOut / "latest.png.tmp").string());
    std::filesystem::rename(FOut / "latest.png.tmp", FOut / "latest.png");
  } catch (const std::exception& e) {
    Print(std::string("cannot write the latest picture: ") + e.what(), stderr);
  }
  // Set after a failure too, so a failed write isn't retried until another picture arrives.
  FLatestWritten = TClock::now();
  FLatestIsWritten = true;
}

}  // namespace lv::host
