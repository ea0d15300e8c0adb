#pragma once
// Small POSIX helpers shared by the code that runs and watches child processes.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lv {

// Milliseconds on the steady clock: deadlines and timers, never wall time.
inline int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The system's temporary folder: $TMPDIR, else /tmp.
inline std::string SystemTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// The system's words for an errno value.
inline std::string ErrnoText(int error) { return std::strerror(error); }

// Closes `fd` if open and marks it closed, so a second call does nothing.
inline void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace lv
