// lanternview-host: the reference host on the command line. Starts lanternview, saves its frames,
// prints its console messages and sends it commands.
#include <clocale>
#include <cstdio>
#include <exception>

#include "host/cli_commands.h"
#include "host/cli_options.h"
#include "host/cli_run.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  using namespace lv::host;
  TCliOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "lanternview-host: %s (try --help)\n", e.what());
    return 2;
  }
  if (options.Help) {
    std::printf("%s%s", kUsage, kCommandHelp);
    return 0;
  }
  try {
    return TCliRun(options).Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lanternview-host: %s\n", e.what());
    return 1;
  }
}
