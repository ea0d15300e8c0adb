#include "app/startup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "app/main_form.h"
#include "app/watchdog.h"
#include "app/profile_slot.h"
#include "hostlink/shm_frame_link.h"
#include "platform/cef/cef_application.h"
#include "platform/ui/application.h"

namespace lv {

std::string ExecutableFolder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path().string();
  const std::string here = std::filesystem::current_path().string();
  std::fprintf(stderr, "lanternview: cannot find the program's folder (%s); using %s\n", error.message().c_str(),
               here.c_str());
  return here;
}

std::string EngineFilesFolder(const std::string& executableFolder, const std::string& systemCache) {
  // Installed, bin/ belongs to the system even where it is writable (root, a user's own prefix).
  std::error_code error;
  const auto share = std::filesystem::path(executableFolder) / ".." / "share" / "lanternview";
  const bool installed = std::filesystem::is_directory(share, error);
  // Not there is the build tree's answer; anything else is said.
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
    std::fprintf(stderr, "lanternview: cannot look at %s (%s); taken as a build tree\n", share.c_str(),
                 error.message().c_str());
  if (!installed && ::access(executableFolder.c_str(), W_OK) == 0) return executableFolder;
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
    cache = xdg;
  else if (::geteuid() == 0 && ::access(systemCache.c_str(), W_OK) == 0)
    // The browser's sandboxed processes, of another user and without its capability to read,
    // look at the profile: every folder on the way must be open to them, and root's home is not.
    cache = systemCache;
  else if (const char* home = std::getenv("HOME"); home && *home)
    cache = std::filesystem::path(home) / ".cache";
  else
    cache = std::filesystem::temp_directory_path();
  return (cache / "lanternview").string();
}

namespace {

// The engine application object with this program's settings: log and profile of the slot this
// process holds, beside the executable (or in the user's cache folder), session cookies kept, no
// PDF viewer.
std::unique_ptr<TCefApplication> CreateEngineApplication(std::unique_ptr<IEngineBackend> engine,
                                                         const std::string& folder, const std::string& files,
                                                         const TProfileSlot& profile) {
  auto app = std::make_unique<TCefApplication>(std::move(engine));
  app->LogSeverity = LOGSEVERITY_DEFAULT;
  app->LogFile = ProfileSlotLogFile(files, profile.Index());
  app->FrameworkDirPath = folder;
  app->Cache = profile.Folder();
  // Without a runtime folder the toolkit makes one in the system's temporary folder and leaves
  // it there; ours lies beside the profile.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); !runtime || !*runtime) {
    const std::string runtimeFolder = profile.Folder() + "/runtime";
    std::filesystem::create_directories(runtimeFolder);
    std::filesystem::permissions(runtimeFolder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
  }
  app->PersistSessionCookies = true;
  app->DisablePDFExtension = true;
  // The scale of the display we were started on, shown or not: the host's frames then match what
  // the desktop's own programs draw.
  app->DeviceScaleFactor = app->Backend().DisplayScaleFactor();
  return app;
}

// The toolkit's application, the main window and the message loop, then the ordered end; returns
// the exit code.
int RunWindow(int argc, char** argv, const TCommandLine& commandLine, bool show, TCefApplication& engine,
              const TFrameOptions& frames) {
  QuietToolkitMessages();
  TApplication application(argc, argv);
  application.setApplicationName(kApplicationTitle);
  if (show && QGuiApplication::platformName() == "offscreen" && std::getenv("QT_QPA_PLATFORM") &&
      std::string(std::getenv("QT_QPA_PLATFORM")).find(';') != std::string::npos)
    std::fprintf(stderr, "lanternview: cannot open the display; running without a window\n");
  application.OnException = [](std::exception_ptr) {};
  int exitCode = kExitOk;
  engine.WhenEngineLost([&application, &exitCode](const std::string& why) {
    std::fprintf(stderr, "lanternview: %s\n", why.c_str());
    PostToMainThread(&application, [&exitCode] {
      exitCode = kExitEngineFailed;
      QCoreApplication::exit(kExitEngineFailed);
    });
  });
  auto fmMain = std::make_unique<TfmMain>(commandLine, engine, frames);
  if (show) {
    fmMain->show();
  } else {
    fmMain->RenderForHostOnly();
  }
  application.exec();

  // The engine stops first: its callbacks use the window. A frame write blocked on a host that
  // does not read holds the engine thread, so the draw link ends before the engine does.
  fmMain->HostLink().Shutdown();
  engine.Shutdown();
  engine.WhenEngineLost(nullptr);  // it refers to this frame's application
  fmMain.reset();
  return exitCode;
}

const char* const kHelp =
    "usage: lanternview -drawPort=<port> -parentID=<pid> [-showSelf=0|1]\n"
    "                   [-frameTransport=shm -frameSocket=<fd>] [-maxFrameRate=<n>]\n"
    "\n"
    "Renders web pages for a host application that listens on 127.0.0.1:<port>: sends the view as\n"
    "BMP frames, relays console messages and obeys the host's XML commands (docs/host-protocol.md).\n"
    "\n"
    "switches (name=value, with - or / in front; names ignore case):\n"
    "  -drawPort=<port>   the host's port; without it nothing is connected\n"
    "  -parentID=<pid>    end with exit code 1 as soon as this process ends\n"
    "  -showSelf=<0|1>    1 (the default) shows a window with a URL box over the view\n"
    "  -frameTransport=<bmp|shm>\n"
    "                     shm: frames go through shared memory over the inherited socket\n"
    "                     -frameSocket names; bmp (the default): BMP frames on the draw link\n"
    "  -frameSocket=<fd>  an inherited AF_UNIX SOCK_SEQPACKET socket, for -frameTransport=shm\n"
    "  -maxFrameRate=<n>  at most n frames a second (0, the default: no cap)\n"
    "  --help             this text\n"
    "  --version          lanternview's version and the engine's\n"
    "\n"
    "exit codes: 0 after \"Destroy\" or a closed window, 1 when the parent process ended,\n"
    "2 when the engine cannot start or dies (a line on stderr says why).\n";

// --help and --version answer without starting the engine.
// What the process ends with when the start failed this way.
int ExitCodeOf(const TError& error) {
  switch (error.Code) {
    case TErrorCode::NoError:
    case TErrorCode::SubProcess:  // an engine sub-process has nothing to do here
      return kExitOk;
    case TErrorCode::NotFound:
    case TErrorCode::SpawnFailed:
    case TErrorCode::ServerFailed:
    case TErrorCode::DisplayFailed:
    case TErrorCode::FileFailed:
    case TErrorCode::SystemFailed:
    case TErrorCode::ProfileTaken:
      return kExitEngineFailed;
  }
  return kExitEngineFailed;
}

std::optional<int> AnswerInformationSwitch(const TCommandLine& commandLine, const IEngineBackend& engine) {
  for (size_t i = 1; i < commandLine.Arguments().size(); ++i) {
    const std::string& argument = commandLine.Arguments()[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (argument == "--version") {
      const std::string version = engine.Version(ExecutableFolder());
      std::printf("lanternview %s\n%s\n", LV_VERSION, version.empty() ? "engine: not found" : version.c_str());
      return kExitOk;
    }
  }
  return std::nullopt;
}

// The frame socket is checked, and made close-on-exec, before any child process starts; one that
// cannot be used leaves frames on the draw link.
TFrameOptions FrameOptionsOf(const TCommandLine& commandLine) {
  TFrameOptions options;
  options.MaxFrameRate = commandLine.IntSwitch("maxFrameRate", 0);
  if (UpperAscii(commandLine.GetCmdLineSwitchValue("frameTransport", '=', "-/", true)) != "SHM") return options;
  const int socket = commandLine.IntSwitch("frameSocket", -1);
  if (const std::string why = CheckFrameSocket(socket); !why.empty()) {
    SayFramesGoAsBmp(why);
    return options;
  }
  options.FrameSocket = socket;
  return options;
}

}  // namespace

int RunLanternview(int argc, char** argv, std::unique_ptr<IEngineBackend> engine) {
  std::signal(SIGPIPE, SIG_IGN);
  const TCommandLine commandLine(std::vector<std::string>(argv, argv + argc));
  if (IsEngineSubProcess(commandLine.Arguments())) return kExitOk;
  if (const std::optional<int> answered = AnswerInformationSwitch(commandLine, *engine)) return *answered;
  // Before the engine's start, which takes seconds: a parent that ends during it is not missed.
  HoldParentFromStart(static_cast<uint32_t>(commandLine.IntSwitch("parentID", 0)));
  const TFrameOptions frames = FrameOptionsOf(commandLine);
  const bool show = commandLine.IntSwitch("showSelf", 1) == 1;
  ChooseUiPlatform(show);
  KeepUiInDevicePixels();
  try {
    const std::string folder = ExecutableFolder();
    const std::string files = EngineFilesFolder(folder);
    std::filesystem::create_directories(files);
    // Held until the engine application below is gone, so no other instance takes the profile
    // while our browser may still use it.
    TProfileSlot profile;
    if (const TResult<> taken = profile.Take(files, kProfileSlots); !taken) {
      std::fprintf(stderr, "lanternview: cannot start the engine: %s\n", ToString(taken.Error()).c_str());
      return ExitCodeOf(taken.Error());
    }
    const std::unique_ptr<TCefApplication> app = CreateEngineApplication(std::move(engine), folder, files, profile);
    if (const TResult<> started = app->StartMainProcess(commandLine.Arguments()); !started) {
      if (started.Error().Code != TErrorCode::SubProcess)
        std::fprintf(stderr, "lanternview: %s\n", ToString(started.Error()).c_str());
      return ExitCodeOf(started.Error());
    }
    return RunWindow(argc, argv, commandLine, show, *app, frames);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lanternview: %s\n", e.what());
    return kExitEngineFailed;
  } catch (...) {
    std::fprintf(stderr, "lanternview: the start failed with an unknown error\n");
    return kExitEngineFailed;
  }
}

}  // namespace lv
