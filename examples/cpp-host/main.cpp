// A host in one page: starts lanternview, loads a page, saves one PNG of it, quits.
//   cpp-host [--shm] [URL [OUT.png]]
// --shm takes the frames from shared memory instead of the draw link; the rest is the same.
// Exit code: 0 with the picture saved, 1 when a step failed (stderr says which).
#include <lanternview/commands.h>
#include <lanternview/host_session.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

using namespace std::chrono_literals;
namespace host = lv::host;

int main(int argc, char** argv) {
  const bool shared = argc > 1 && std::string(argv[1]) == "--shm";
  if (shared) --argc, ++argv;
  // An orange page by default, so the wait below can tell it from the blank white one.
  const std::string url = argc > 1 ? argv[1] : "data:text/html,<body style='background:%23c2410c'>";
  const std::string out = argc > 2 ? argv[2] : "page.png";
  const char* executable = std::getenv("LANTERNVIEW");

  host::TLanternviewOptions options;
  options.SharedMemoryFrames = shared;
  options.Executable = executable && *executable ? executable : LANTERNVIEW_EXECUTABLE;
  options.SetEnvironment = {{"LC_ALL", "C.UTF-8"}};  // UTF-8 on every link
  host::THostHandlers handlers;
  handlers.OnConsole = [](const host::TConsoleMessage& AMessage) {
    std::printf("console: %s\n", AMessage.Text.c_str());
  };

  try {
    host::THostSession session(options, handlers);
    // Commands sent before the first picture may be dropped, so wait for it.
    if (!session.WaitReady(90s)) {
      std::fprintf(stderr, "cpp-host: lanternview drew nothing within 90 s\n");
      session.End(1s, 10s);
      return 1;
    }
    session.Send(host::LoadWebUrlCommand(url));
    // The page has drawn once a frame is no longer all white.
    std::optional<host::TFrame> page;
    session.WaitForFrame(
        [&page](const host::TFrame& AFrame) {
          if (AFrame.CountPixels({255, 255, 255}) == size_t(AFrame.Width()) * size_t(AFrame.Height())) return false;
          page = AFrame;
          return true;
        },
        60s);
    if (page) {
      page->SavePng(out);
      std::printf("saved %s (%d x %d)\n", out.c_str(), page->Width(), page->Height());
    } else {
      std::fprintf(stderr, "cpp-host: the page drew nothing within 60 s\n");
    }
    const host::TSessionEnd end = session.End(10s, 20s);
    if (!end.ExitCode || *end.ExitCode != 0) {
      std::fprintf(stderr, "cpp-host: lanternview ended with %s\n",
                   end.ExitCode ? std::to_string(*end.ExitCode).c_str() : "no exit code");
      return 1;
    }
    return page ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cpp-host: %s\n", e.what());
    return 1;
  }
}
