/*
 * Formats amounts for display and prints lines from several threads without mixing them.
 */
#include "host/cli_output.h"

#include <mutex>

namespace lv::host {

std::string Megabytes(uint64_t ABytes) {
  char text[32];
  // Counts a megabyte as 10^6 bytes: 2,500,000 gives "2.5 MB".
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(ABytes) / 1e6);
  return text;
}

std::string SecondsText(double ASeconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", ASeconds);
  return text;
}

namespace {
std::mutex GPrintMutex;
}  // namespace

void Print(const std::string& ALine, std::FILE* AStream) {
  std::lock_guard lock(GPrintMutex);
  std::fputs((ALine + "\n").c_str(), AStream);
  // Makes the line appear at once, even when the stream is a file or pipe.
  std::fflush(AStream);
}

}  // namespace lv::host
