// The browser's version line, asked of the binary itself: "--version" prints it and ends without
// opening a display or a profile.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cef/real/browser_launch.h"
#include "platform/cef/real/engine.h"
#include "platform/process/child_process.h"

namespace lv {

namespace {

constexpr int kVersionTimeoutMs = 10'000;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string TRealEngine::Version(const std::string& frameworkDir) const {
  const std::string browser = FindExecutable(CandidatePaths(frameworkDir, "chromium", FChildren.Fallbacks().Browser));
  if (browser.empty()) return {};

  char output[] = "/tmp/lanternview-version-XXXXXX";
  const int fd = ::mkstemp(output);
  if (fd < 0) return {};
  ::close(fd);
  TSpawnOptions options;
  options.Path = browser;
  options.Args = {"--version"};
  options.Env = EnvironmentWith({}, {});
  options.OutputFile = output;
  TChildProcess child;
  std::string version;
  // A browser that does not start has no version to tell: "not found" says it.
  if (child.Spawn(options)) {
    if (!child.WaitExit(kVersionTimeoutMs)) child.Kill();
    std::ifstream file(output);
    std::stringstream text;
    text << file.rdbuf();
    version = Trimmed(text.str());
  }
  ::unlink(output);
  return version;
}

}  // namespace lv
