#pragma once
// lanternview-host's command line: the settings of a run and the commands it sends.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv::host {

extern const char* const kUsage;

struct TCliOptions {
  std::string Lanternview;
  std::string Out = "frames";
  bool KeepAll = false;
  bool PngAll = false;
  std::string Log;
  bool Show = false;
  bool SharedMemory = false;  // --transport shm
  std::optional<size_t> Frames;
  std::optional<double> Seconds;
  double ConnectTimeout = 60;
  double ExitTimeout = 15;
  bool Quiet = false;
  bool Help = false;
  std::vector<std::string> Documents;
  std::vector<std::string> ExtraArgs;
};

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The options, commands in the order given; throws TUsageError.
TCliOptions ParseOptions(int AArgc, char** AArgv);

}  // namespace lv::host
