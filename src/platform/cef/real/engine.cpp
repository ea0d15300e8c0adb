#include "platform/cef/real/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <variant>

#include "platform/cef/devtools/url_schemes.h"
#include "platform/cef/real/browser_launch.h"
#include "platform/cef/real/launch_steps.h"
#include "platform/cef/units.h"
#include "platform/cef/x11/display_scale.h"
#include "platform/process/posix_basics.h"

namespace lv {

namespace {

constexpr int kXvfbStartMs = 10000;
constexpr int kReadyDeadlineMs = 60000;
constexpr int kResizeFallbackMs = 1000;
constexpr int kCookieSaveMs = 1000;
constexpr int kBrowserExitMs = 1000;
constexpr int kXvfbExitMs = 500;
constexpr int kStopDeadlineMs = 2500;
constexpr int kStrayMenuRetryMs = 250;
// How long the browser may take to handle the X pointer's arrival in its window.
constexpr int kPointerArrivalLimitMs = 2000;
constexpr char kSessionCookiesFile[] = "/session-cookies.json";

// The states in which the browser process may still run and be watched for its end.
bool BrowserMayRun(TEngineState state) {
  return state == TEngineState::Attaching || state == TEngineState::Ready || state == TEngineState::Browsing ||
         state == TEngineState::Closing;
}

bool OpenPipe(int& readEnd, int& writeEnd, std::string& error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = "no pipe";
    return false;
  }
  readEnd = ends[0];
  writeEnd = ends[1];
  return true;
}

void MakeNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::unique_ptr<IEngineBackend> CreateRealEngine() { return std::make_unique<TRealEngine>(); }

std::unique_ptr<IEngineBackend> CreateRealEngine(const TEngineSearchPaths& fallbacks) {
  return std::make_unique<TRealEngine>(fallbacks);
}

TRealEngine::TRealEngine(TEngineSearchPaths fallbacks) : FFallbacks(std::move(fallbacks)) {
  // Paused requests and waiting targets are answered even while closing, or loading stalls.
  FSession.SetEventHandler([this] { return FLifecycle.Is(TEngineState::Closing) ? nullptr : FClient; },
                           [this](const TBrowserEvent& event) { OnEvent(event); });
}

TRealEngine::~TRealEngine() { Shutdown(); }

// ---- caller's thread ----

float TRealEngine::DisplayScaleFactor() const { return UserDisplayScaleFactor(); }

void TRealEngine::MarkStage(TStage stage) {
  int64_t unset = 0;
  FStages[stage].compare_exchange_strong(unset, SteadyNowMs());
}

TRealEngine::TStartStages TRealEngine::StartStages() const {
  return {FStages[kStageBegin].load(),    FStages[kStageXvfb].load(),  FStages[kStageSpawned].load(),
          FStages[kStageAnswered].load(), FStages[kStageAttached].load(), FStages[kStageReady].load(),
          FStages[kStagePaint].load()};
}

bool TRealEngine::Start(const TEngineSettings& settings, std::string& error) {
  if (!FLifecycle.Is(TEngineState::Idle)) {
    error = "the engine was started already";
    return false;
  }
  MarkStage(kStageBegin);
  FSettings = settings;
  FScale = settings.DeviceScaleFactor > 0 ? settings.DeviceScaleFactor : 1.0f;
  TBinaries binaries;
  if (!FindBinaries(settings, binaries, error)) return false;
  if (::geteuid() == 0) {
    std::string problem;
    if (TUserIdentity user; LookUpUnprivilegedUser(kUnprivilegedUser, user, problem))
      FBrowserUser = user;
    else
      RunWithoutSandbox(problem);
  }
  FBrowserFolders =
      BrowserFoldersOf(settings.Cache, static_cast<int>(::getpid()), FBrowserUser ? FBrowserUser->Uid : ::geteuid());
  if (!PrepareProfile(settings, error) || !PrepareBrowserFolders(FBrowserFolders, error, FBrowserUser)) {
    RemoveRunFolder();
    error = "cannot start the engine: " + error;
    return false;
  }
  HandProfileToBrowserUser(settings);
  FXvfb.SetClientUser(FBrowserUser);
  if (!LaunchChildren(settings, binaries, error)) {
    RemoveRunFolder();
    error = "cannot start the engine: " + error;
    return false;
  }
  MarkStage(kStageSpawned);
  FDisplay.SetBrowserPid(FBrowser.Pid());
  StartCursorWatch();
  FLifecycle.MoveTo(TEngineState::Attaching);
  FThread = std::thread([this] { Run(); });
  return true;
}

void TRealEngine::HandProfileToBrowserUser(const TEngineSettings& settings) {
  if (!FBrowserUser) return;
  // Each time: a profile that a root browser used before holds files only root can read.
  if (std::string problem; !GiveTreeTo(settings.Cache, *FBrowserUser, problem)) RunWithoutSandbox(problem);
}

bool TRealEngine::TakeBackFromBrowserUser(const TEngineSettings& settings, const std::string& cursorThemes,
                                          std::string& error) {
  // A root browser runs on what a root browser always had: files of another user's are not sure to
  // be readable by all of its processes (measured: the GPU process could not read the cookie and
  // the page never drew).
  const TUserIdentity us{::geteuid(), ::getegid(), "root"};
  if (!FXvfb.TakeBackFromClientUser(error) || !GiveTreeTo(cursorThemes, us, error) ||
      !GiveTreeTo(settings.Cache, us, error))
    return false;
  RemoveRunFolder();
  FBrowserFolders = BrowserFoldersOf(settings.Cache, static_cast<int>(::getpid()), us.Uid);
  return PrepareBrowserFolders(FBrowserFolders, error);
}

void TRealEngine::RunWithoutSandbox(const std::string& reason) {
  FBrowserUser.reset();
  FSandboxNote = "the browser runs as root without its sandbox: " + reason;
  std::fprintf(stderr, "lanternview: %s\n", FSandboxNote.c_str());
}

bool TRealEngine::FindBinaries(const TEngineSettings& settings, TBinaries& found, std::string& error) const {
  const auto browsers = CandidatePaths(settings.FrameworkDirPath, "chromium", FFallbacks.Browser);
  const auto servers = CandidatePaths(settings.FrameworkDirPath, "Xvfb", FFallbacks.Xvfb);
  found.Browser = FindExecutable(browsers);
  if (found.Browser.empty()) {
    error = "cannot start the engine: " + DescribeMissing("Chromium", browsers);
    return false;
  }
  found.Server = FindExecutable(servers);
  if (found.Server.empty()) {
    error = "cannot start the engine: " + DescribeMissing("Xvfb", servers);
    return false;
  }
  return true;
}

bool TRealEngine::LaunchChildren(const TEngineSettings& settings, const TBinaries& binaries, std::string& error) {
  int browserIn = -1, browserOut = -1;  // the browser's ends of the pipe, ours until it is spawned
  TLaunchSteps steps;
  steps.Then([this](std::string& e) { return FLoop.Open(e); }, [this] { FLoop.Close(); })
      .Then(
          [&](std::string& e) {
            if (!FXvfb.Start(binaries.Server, kXvfbStartMs, e)) return false;
            MarkStage(kStageXvfb);
            return true;
          },
          [this] { FXvfb.Stop(0); })
      .Then([this](std::string& e) { return FDisplay.Open(FXvfb.DisplayName(), FXvfb.Cookie(), e); },
            [this] { FDisplay.Close(); })
      .Then([this](std::string& e) {
        // The browser's first screen is already its first window's size.
        return SizeScreen(LogicalToDevice(kInitialWindowWidth, FScale), LogicalToDevice(kInitialWindowHeight, FScale), e);
      }, [] {})
      .Then([&](std::string& e) { return OpenPipe(browserIn, FToBrowser, e); },
            [&] {
              CloseFd(browserIn);
              CloseFd(FToBrowser);
            })
      .Then([&](std::string& e) { return OpenPipe(FFromBrowser, browserOut, e); },
            [&] {
              CloseFd(FFromBrowser);
              CloseFd(browserOut);
            })
      .Then([&](std::string& e) { return SpawnBrowser(settings, binaries.Browser, e, browserIn, browserOut); },
            [this] { FBrowser.Kill(); });
  CloseFd(browserIn);
  CloseFd(browserOut);
  if (steps.Failed()) {
    error = steps.Error();
    return false;  // `steps` undoes the rest on its way out
  }
  steps.Commit();
  MakeNonBlocking(FToBrowser);
  MakeNonBlocking(FFromBrowser);
  return true;
}

bool TRealEngine::SpawnBrowser(const TEngineSettings& settings, const std::string& path, std::string& error,
                               int browserIn, int browserOut) {
  // The browser draws its cursors from a theme of ours whose pictures name their types.
  const std::string cursorThemes = FXvfb.Folder() + "/cursors";
  if (std::string themeError; !WriteCursorTheme(cursorThemes, themeError))
    std::fprintf(stderr, "lanternview: %s\n", themeError.c_str());
  if (FBrowserUser) {
    // A folder on the way that is closed to the user (a root home) or no user namespaces would
    // stop the browser at its start.
    std::vector<TAccessNeed> needs = {{path, X_OK},
                                      {settings.Cache, R_OK | W_OK | X_OK},
                                      {FBrowserFolders.Home, R_OK | W_OK | X_OK},
                                      {FBrowserFolders.Temp, R_OK | W_OK | X_OK},
                                      {FXvfb.AuthFile(), R_OK},
                                      {cursorThemes, R_OK | X_OK}};
    std::string problem;
    // Whatever our mask made of the theme's modes, the browser reads it.
    if (!GiveTreeTo(cursorThemes, *FBrowserUser, problem) || !ProbeAsUser(*FBrowserUser, needs, problem)) {
      RunWithoutSandbox(problem);
      if (!TakeBackFromBrowserUser(settings, cursorThemes, error)) return false;
    }
  }
  TSpawnOptions options;
  options.Path = path;
  options.RunAs = FBrowserUser;
  options.Args = BrowserArguments(settings, ::geteuid() == 0 && !FBrowserUser);
  std::vector<std::string> environment = {"DISPLAY=" + FXvfb.DisplayName(), "XAUTHORITY=" + FXvfb.AuthFile(),
                                          "XCURSOR_PATH=" + cursorThemes};
  for (std::string& entry : BrowserFolderEnvironment(FBrowserFolders)) environment.push_back(std::move(entry));
  options.Env = EnvironmentWith({"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XCURSOR_PATH", "XCURSOR_THEME",
                                 "XCURSOR_SIZE"},
                                environment);
  options.Fds = {{browserIn, 3}, {browserOut, 4}};
  options.OutputFile = BrowserOutputFile(settings);
  options.EmptyOutputFile = true;
  options.NewProcessGroup = true;
  return FBrowser.Spawn(options, error);
}

void TRealEngine::StartCursorWatch() {
  auto cursorChanged = [this](TCefCursorType type) {
    Post([this, type] {
      // Only a change reaches the client; one seen while nobody could receive it is no change.
      if (!DeliversToClient() || FCursorSent == type) return;
      FCursorSent = type;
      FClient->EngineCursorChange(type);
    });
  };
  if (std::string cursorError; !FCursor.Start(FXvfb.DisplayName(), FXvfb.Cookie(), cursorChanged, cursorError))
    std::fprintf(stderr, "lanternview: %s\n", cursorError.c_str());
}

void TRealEngine::WaitForEngineThread(bool& flag, int milliseconds) {
  std::unique_lock lock(FStopMutex);
  FStopCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return flag || FThreadDone; });
}

void TRealEngine::Shutdown() {
  if (!FLifecycle.MoveTo(TEngineState::Stopping)) return;
  Post([this] {
    SaveCookies([this] {
      std::lock_guard lock(FStopMutex);
      FCookiesSaved = true;
      FStopCondition.notify_all();
    });
  });
  WaitForEngineThread(FCookiesSaved, kCookieSaveMs);
  Post([this] {
    StopChildren();
    FLoop.Stop();
  });
  WaitForEngineThread(FThreadDone, kStopDeadlineMs);
  {
    std::lock_guard lock(FStopMutex);
    if (!FThreadDone) {
      // The engine thread is held in a client callback: end the children from here, so the
      // callback's wait (if it waits on them) ends too.
      std::fprintf(stderr, "lanternview: the engine thread did not stop in time; killing the engine\n");
      FBrowser.Signal(SIGKILL);
      FXvfb.Process().Signal(SIGKILL);
    }
  }
  FThread.join();
  FCursor.Stop();
  FBrowser.Kill();
  FXvfb.Stop(0);
  FDisplay.Close();
  CloseFd(FToBrowser);
  CloseFd(FFromBrowser);
  CloseFd(FConsoleLog);
  FLoop.Close();
  RemoveRunFolder();
  FLifecycle.MoveTo(TEngineState::Stopped);
}

void TRealEngine::RemoveRunFolder() {
  // Only once the browser's whole group is gone: nothing writes there any more.
  if (FBrowserFolders.Temp.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(FBrowserFolders.Temp, ignored);
  // The folder of the runs too, once no other run uses it: it may lie in the system's
  // temporary folder.
  ::rmdir(std::filesystem::path(FBrowserFolders.Temp).parent_path().c_str());
}

bool TRealEngine::CreateBrowser(IEngineClient* client, const TBrowserSettings& settings) {
  // Only from Ready: a second browser, or one while stopping or lost, is refused here.
  if (!client || !FLifecycle.MoveTo(TEngineState::Browsing)) return false;
  Post([this, client, settings] { SetUpBrowser(client, settings); });
  return true;
}

void TRealEngine::CloseBrowser(bool forceClose) {
  Post([this, forceClose] {
    if (!FClient || !FLifecycle.MoveTo(TEngineState::Closing)) return;
    FSession.CloseBrowser();
    FLoop.After(forceClose ? kBrowserExitMs : 5 * kBrowserExitMs, [this] {
      if (FLifecycle.Is(TEngineState::Closing)) OnBrowserEnded();
    });
  });
}

void TRealEngine::LoadURL(const std::string& url) {
  PostForBrowser([this, url] {
    // Refused here, unsent: the browser would take seconds over a message it then refuses anyway.
    if (url.size() > kMaxUrlBytes) return RefuseUrl(url);
    // Another program's scheme or the browser's own page: refused as the engine refuses it, with
    // no navigation that could reach the desktop or show the browser's pages.
    if (const auto refusal = RefusedScheme(url)) {
      if (FClient && !FTargetId.empty()) FClient->EngineLoadError(FTargetId, refusal->Code, refusal->Name, url);
      return;
    }
    FSession.Navigate(url, {}, [this, url] { RefuseUrl(url); });
  });
}

void TRealEngine::EndBrowserHelper(int pid) {
  // Only a process of our browser's own group: the id came from the browser, and a pid that
  // ended meanwhile may already be someone else's.
  if (pid > 0 && pid != FBrowser.Pid() && FBrowser.HasOwnGroup() && ::getpgid(pid) == FBrowser.Pid())
    ::kill(pid, SIGKILL);
  else
    std::fprintf(stderr, "lanternview: process %d is not one of the browser's; left running\n", pid);
}

void TRealEngine::RefuseUrl(const std::string& url) {
  // The browser refuses such a text without a load, so no load error of its own follows: the
  // window hears the one it would have raised, for the page's main frame (named as its target).
  if (FClient && !FTargetId.empty()) FClient->EngineLoadError(FTargetId, -300, "ERR_INVALID_URL", url);
}

void TRealEngine::LoadString(const std::string& html, const TCefFrameId& frame) {
  PostForBrowser([this, html, frame] { FTargets.LoadString(html, frame, SteadyNowMs()); });
}

void TRealEngine::SetExtraHeaders(const TCefHeaderList& headers) {
  // Not tied to the browser: headers set before it exists apply to its first request.
  Post([this, headers] { FTargets.SetExtraHeaders(headers); });
}

void TRealEngine::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  PostForBrowser([this, code, scriptUrl, startLine] {
    std::string expression = code;
    // Names the script in console lines and stack traces, as the engine's own call would.
    if (!scriptUrl.empty() && scriptUrl.find_first_of(" \t\r\n\"'") == std::string::npos)
      expression += "\n//# sourceURL=" + scriptUrl;
    FSession.Evaluate(expression, [this, scriptUrl, startLine](const TScriptException& exception) {
      if (!FClient) return;
      FClient->EngineConsoleMessage(LOGSEVERITY_ERROR, exception.Text, scriptUrl,
                                    exception.LineNumber + std::max(startLine, 1));
    });
  });
}

void TRealEngine::WasResized() {
  PostForBrowser([this] { ApplyViewSize(); });
}

void TRealEngine::Invalidate(TCefPaintElementType kind) {
  PostForBrowser([this, kind] { FDisplay.Invalidate(kind == PET_POPUP ? TXSurface::Popup : TXSurface::Main); });
}

void TRealEngine::SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                      int clickCount) {
  PostInput([this, event, button, mouseUp, clickCount] {
    if (!mouseUp) FTargets.NoteClick(button, event.modifiers, SteadyNowMs());
    const TInputRoute route = FPopupInput.Click(event.x, event.y, button, mouseUp, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) FSession.MouseClick(event, button, mouseUp, clickCount);
  });
}

void TRealEngine::SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) {
  PostInput([this, event, mouseLeave] {
    const TInputRoute route = FPopupInput.Move(event.x, event.y, mouseLeave, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) SendMouseMove(event, mouseLeave);
  });
}

void TRealEngine::SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) {
  PostInput([this, event, deltaX, deltaY] {
    const TInputRoute route = FPopupInput.Wheel(event.x, event.y, deltaY, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) FSession.MouseWheel(event, deltaX, deltaY);
  });
}

void TRealEngine::SendKeyEvent(const TCefKeyEvent& event) {
  PostInput([this, event] {
    std::string text;
    if (event.kind == KEYEVENT_CHAR) {
      // A character event carries its character in windows_key_code when `character` is unset,
      // as the host's "KeyPress" and the window's character messages do.
      const char16_t unit = event.character ? event.character : static_cast<char16_t>(event.windows_key_code);
      auto joined = FJoiner.Push(unit);
      if (!joined) return;
      text = std::move(*joined);
    }
    FSession.Key(event, text);
  });
}

void TRealEngine::SendFocusEvent(bool setFocus) {
  PostForBrowser([this, setFocus] {
    // The page has no X focus; emulated focus is what makes it (un)focused.
    FSession.SetFocusEmulation(setFocus);
  });
}

void TRealEngine::IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray&,
                                    const TCefRange& replacementRange, const TCefRange& selectionRange) {
  // The protocol takes no clause underlines: the page draws its own composition underline.
  PostForBrowser([this, text, replacementRange, selectionRange] {
    FSession.ImeSetComposition(text, replacementRange, selectionRange);
  });
}

void TRealEngine::IMECommitText(const std::string& text, const TCefRange& replacementRange, int32_t) {
  PostForBrowser([this, text, replacementRange] { FSession.ImeCommit(text, replacementRange); });
}

void TRealEngine::IMECancelComposition() {
  PostForBrowser([this] { FSession.ImeCancel(); });
}

void TRealEngine::SetCursorTracking(bool track) {
  Post([this, track] {
    if (FCursorTracking == track) return;
    FCursorTracking = track;
    // Away from the page again, so that no hover comes from the X pointer while nobody looks.
    if (!track && FPopupInput.PointerFree()) FDisplay.ParkPointer();
  });
}

void TRealEngine::PostForBrowser(TTask task) {
  if (FLifecycle.Is(TEngineState::Idle)) return;
  Post([this, task = std::move(task)] {
    if (DeliversToClient()) task();
  });
}

// ---- engine thread ----

void TRealEngine::Run() {
  // A write to a pipe whose reader is gone must fail with EPIPE, not end the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  FSession.DiscoverTargets([this] {
    MarkStage(kStageAnswered);
    ReadyStepDone(kAwaitDiscovery);
  });
  FTargets.EnableInterception();
  FTargets.RefuseBrowserUi();
  FTargets.SetWakeUp(
      [this](int64_t ms) { FLoop.After(static_cast<int>(ms), [this] { FTargets.Tick(SteadyNowMs()); }); });
  FTargets.SetEndProcess([this](int pid) { EndBrowserHelper(pid); });
  FLoop.After(kReadyDeadlineMs, [this] {
    if (FLifecycle.Is(TEngineState::Attaching)) EngineLost("the browser did not get ready within 60 s");
  });
  WatchChildren();
  FLoop.SetBeforeWait([this] { return BeforeWait(); });
  // A loop that ends without being stopped leaves no one to watch the browser: that is a loss.
  if (!FLoop.Run()) EngineLost("the engine's wait failed: " + FLoop.Error());
  FConnection.FailAll("the engine stopped");
  std::lock_guard lock(FStopMutex);
  FThreadDone = true;
  FStopCondition.notify_all();
}

void TRealEngine::WatchChildren() {
  FLoop.Watch({[this] { return FFromBrowser; }, POLLIN, [this] { ReadPipe(); }});
  FLoop.Watch({[this] { return FConnection.Writer().HasPending() ? FToBrowser : -1; }, POLLOUT,
               [this] { FlushPipe(); }});
  // Its events are read before each wait; the watch only ends the wait when they come.
  FLoop.Watch({[this] { return FLifecycle.Watching() ? FDisplay.Fd() : -1; }, POLLIN, [] {}});
  FLoop.Watch({[this] { return FLifecycle.Watching() ? FXvfb.Process().PidFd() : -1; }, POLLIN, [this] {
                 if (!FLifecycle.Watching()) return;
                 FXvfb.Process().WaitExit(0);
                 EngineLost("the X server (Xvfb) " + FXvfb.Process().DescribeStatus());
               }});
  FLoop.Watch({[this] {
                 const bool watch = FLifecycle.Watching() && BrowserMayRun(FLifecycle.State());
                 return watch ? FBrowser.PidFd() : -1;
               },
               POLLIN, [this] {
                 if (FLifecycle.Watching()) OnBrowserEnded();
               }});
}

int TRealEngine::BeforeWait() {
  if (FLifecycle.Watching()) {
    // What a capture read ahead is handled before the next one.
    FeedBacklog();
    FDisplay.Dispatch(*this);
    if (FDisplay.Broken()) {
      const bool ended = FXvfb.Process().WaitExit(200);
      EngineLost(ended ? "the X server (Xvfb) " + FXvfb.Process().DescribeStatus()
                       : std::string("the connection to the X server broke"));
      return 0;  // turn again at once: the loss may have posted work
    }
    if (FDisplay.HasStrayMenu() && !FMenuRetryScheduled) {
      FMenuRetryScheduled = true;
      FLoop.After(kStrayMenuRetryMs, [this] {
        FMenuRetryScheduled = false;
        FDisplay.CloseStrayMenus();
      });
    }
  }
  FlushPipe();
  if (!FLifecycle.Watching()) return -1;
  // What a capture of this turn read ahead is in no pipe any more: nothing would wake the wait
  // for it.
  if (FDisplay.HasQueuedEvents() || !FPipeBacklog.empty()) return 0;
  const int hold = FDisplay.MillisecondsToHoldEnd();
  return hold >= 0 ? hold : -1;
}

void TRealEngine::FeedBacklog() {
  if (FPipeBacklog.empty()) return;
  const std::string backlog = std::move(FPipeBacklog);
  FPipeBacklog.clear();
  FConnection.Feed(backlog);
}

bool TRealEngine::XBrowserUiSaid() {
  // The browser tells of a dialog before it draws the dialog's shade over the page: what it has
  // written by the end of a capture covers whatever that capture can show. Only read here, and
  // looked through: the messages are handled in the loop's next turn, outside the X dispatch.
  // One chunk at most: what the browser wrote during the capture, not a flood's backlog, and it
  // counts toward the next turn's bound.
  if (FFromBrowser >= 0 && FPipeBacklog.size() < kPipeChunkBytes) {
    char buffer[kPipeChunkBytes];
    ssize_t n;
    do {
      n = ::read(FFromBrowser, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0) FPipeBacklog.append(buffer, static_cast<size_t>(n));
  }
  for (const char* event : {"\"Page.javascriptDialogOpening\"", "\"Inspector.targetCrashed\"", "\"Target.targetCrashed\""})
    if (FPipeBacklog.find(event) != std::string::npos) return true;
  return false;
}

void TRealEngine::ReadPipe() {
  // Bounded, so a chatty browser cannot starve the X side of the loop: a page's console flood is
  // read a quarter of a megabyte a turn, with the frames' turn between (at 4 MB a turn, a
  // sanitizer build painted one frame in five seconds).
  size_t budget = kPipeTurnBytes - std::min(kPipeTurnBytes, FPipeBacklog.size());
  FeedBacklog();
  char buffer[kPipeChunkBytes];
  while (budget > 0 && FFromBrowser >= 0) {
    const ssize_t n = ::read(FFromBrowser, buffer, std::min(sizeof buffer, budget));
    if (n > 0) {
      FConnection.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      budget -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    CloseFd(FFromBrowser);
    const TEngineState state = FLifecycle.State();
    if (!BrowserMayRun(state)) return;
    if (FBrowser.WaitEnded(kBrowserExitMs) || state == TEngineState::Closing) {
      OnBrowserEnded();
    } else {
      EngineLost("the browser closed its DevTools pipe");
    }
    return;
  }
}

void TRealEngine::FlushPipe() {
  if (FToBrowser < 0 || !FConnection.Writer().HasPending()) return;
  // A failed write means the browser is gone; its pidfd or the read side reports that.
  if (FConnection.Writer().WriteTo(FToBrowser) == TPipeWriter::TWriteResult::Failed) CloseFd(FToBrowser);
}

void TRealEngine::LogConsoleLine(const TPageConsoleLine& line) { AppendToLog(ConsoleLogLine(line)); }

void TRealEngine::XBrowserWindowHeld(const std::string& logLine) { AppendToLog(logLine); }

void TRealEngine::AppendToLog(const std::string& text) {
  const std::string file = BrowserOutputFile(FSettings);
  if (file.empty()) return;
  // Opened after the browser's start empties the file; appends never overwrite its lines.
  if (FConsoleLog < 0) FConsoleLog = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (FConsoleLog < 0) return;
  // One write, so that the line is not split by the browser's own; a short write loses the rest.
  if (::write(FConsoleLog, text.data(), text.size()) < 0) {
    ::close(FConsoleLog);
    FConsoleLog = -1;
  }
}

void TRealEngine::OnEvent(const TBrowserEvent& event) {
  if (const auto* created = std::get_if<TPageTargetCreated>(&event)) {
    if (FTargetId.empty()) Attach(created->TargetId);
    return;
  }
  if (const auto* dialog = std::get_if<TDialogShown>(&event)) {
    if (dialog->Open) {
      FDialogOpen = true;
      ++FDialogGeneration;
      HoldWhileBrowserUiShows();
      return;
    }
    // The browser takes its shade off the page a moment after the dialog closes, in a few
    // paints, so a repaint soon after the close can still show it.
    FLoop.After(kDialogShadeMs, [this, generation = FDialogGeneration] {
      if (generation != FDialogGeneration) return;
      FDialogOpen = false;
      HoldWhileBrowserUiShows();
    });
    return;
  }
  if (const auto* covered = std::get_if<TPageCovered>(&event)) {
    if (covered->Stage == TPageCovered::Covered) {
      // A dead renderer closes no dialog of its own.
      if (FDialogOpen) ++FDialogGeneration;
      FDialogOpen = false;
      FPageCovered = true;
      ++FCoverGeneration;
      HoldWhileBrowserUiShows();
      // Should no page of ours ever follow, the frames come back after all.
      FLoop.After(kCoveredLimitMs, [this, generation = FCoverGeneration] { Uncover(generation); });
    } else if (covered->Stage == TPageCovered::Painted) {
      Uncover(FCoverGeneration);
    } else {
      // A document that never paints (a blank one) would otherwise hold the frames until the limit.
      FLoop.After(kFirstPaintWaitMs, [this, generation = FCoverGeneration] { Uncover(generation); });
    }
    return;
  }
  if (!DeliversToClient()) return;
  if (const auto* line = std::get_if<TPageConsoleLine>(&event)) {
    LogConsoleLine(*line);
    FClient->EngineConsoleMessage(line->Severity, line->Text, line->Url, line->Line);
  } else if (const auto* report = std::get_if<TImeBoundsReport>(&event)) {
    FClient->EngineIMECompositionRangeChanged(report->Range, report->Bounds);
  }
}

void TRealEngine::Attach(const std::string& targetId) {
  if (targetId.empty()) return;
  FTargetId = targetId;
  FSession.AttachToPage(targetId, [this](const std::string* error) {
    // No loss is reported while stopping: the lifecycle refuses it then.
    if (error) {
      EngineLost("cannot attach to the browser's page: " + *error);
      return;
    }
    MarkStage(kStageAttached);
    RestoreCookiesThenNavigate();
  });
}

void TRealEngine::RestoreCookiesThenNavigate() {
  // The start page replaces itself with about:blank in its own process; a navigation of ours
  // would start another renderer, about 400 ms more before the first paint.
  auto navigate = [this] { FSession.WhenPageAt("about:blank", [this] { ReadyStepDone(kAwaitNavigation); }); };
  std::string text;
  if (FSettings.PersistSessionCookies && ReadFileText(FSettings.Cache + kSessionCookiesFile, text) &&
      FSession.RestoreCookies(text, navigate))
    return;
  navigate();
}

void TRealEngine::ReadyStepDone(unsigned step) {
  FReadyAwaits &= ~step;
  CheckReady();
}

void TRealEngine::CheckReady() {
  if (FReadyAwaits == 0 && !FSession.PageSession().empty() && FDisplay.HasMainWindow() &&
      FLifecycle.MoveTo(TEngineState::Ready)) {
    MarkStage(kStageReady);
    if (!FSandboxNote.empty()) AppendToLog("[lanternview] " + FSandboxNote + "\n");
    if (FSettings.OnContextInitialized) FSettings.OnContextInitialized();
  }
}

void TRealEngine::SetUpBrowser(IEngineClient* client, TBrowserSettings settings) {
  if (!FLifecycle.Is(TEngineState::Browsing)) return;
  FClient = client;
  ApplyViewSize();
  FSession.SetBackgroundColor(settings.BackgroundColor);
  FSession.SetFocusEmulation(true, [this] {
    if (FPainting == TPainting::Waiting) FPainting = TPainting::Armed;
    MaybeStartPainting();
  });
}

bool TRealEngine::SizeScreen(int width, int height, std::string& error) {
  if (!FDisplay.SetMonitorSize(width, height, error)) return false;
  FXvfb.ReleaseFramebuffer(width, height);
  return true;
}

void TRealEngine::ApplyViewSize() {
  if (!FClient) return;
  const TCefRect view = FClient->EngineGetViewRect();
  const int width = std::clamp(LogicalToDevice(view.width, FScale), 1, kMaxViewWidth);
  const int height = std::clamp(LogicalToDevice(view.height, FScale), 1, kMaxViewHeight);
  const TCefRect current = FDisplay.MainWindowRect();
  if (current.width == width && current.height == height) {
    // Same size: the caller still waits for the paint that follows a resize.
    FWantedSize.reset();
    ResizeScreen(width, height);
    FDisplay.KeepMainSize();
    FDisplay.Invalidate(TXSurface::Main);
    MaybeStartPainting();
    return;
  }
  // The screen first, as the browser keeps its window within the screen it knows, and one pixel
  // larger than the window each way until the window has its size. The browser asks one pixel
  // less for a window as large as a monitor; when the screen's change makes it size the window
  // a second time before it has heard of the first, it stays laid out for that smaller size.
  ResizeScreen(std::max(current.width, width) + 1, std::max(current.height, height) + 1);
  FWantedSize = std::make_pair(width, height);
  ResizeWindow(width, height);
}

void TRealEngine::ResizeScreen(int width, int height) {
  if (std::string error; !FDisplay.Broken() && !SizeScreen(width, height, error))
    std::fprintf(stderr, "lanternview: the page's screen stays as it was: %s\n", error.c_str());
}

void TRealEngine::EndWindowResize() {
  if (!FWantedSize) return;
  const auto [width, height] = *FWantedSize;
  FWantedSize.reset();
  // The window has its size, or will not take it: the screen becomes the view's.
  ResizeScreen(width, height);
}

void TRealEngine::ResizeWindow(int width, int height) {
  const uint64_t serial = ++FResizeSerial;
  // Window bounds are in the browser's own (logical) pixels.
  const int boundsWidth = std::max(1, DeviceToLogical(width, FScale));
  const int boundsHeight = std::max(1, DeviceToLogical(height, FScale));
  auto fallback = [this, serial] {
    // The window did not take the size (a minimum size, say): paint what there is.
    if (FResizeSerial != serial || !FWantedSize) return;
    EndWindowResize();
    FDisplay.KeepMainSize();
    FDisplay.Invalidate(TXSurface::Main);
    MaybeStartPainting();
  };
  WithWindowId([this, width, height, boundsWidth, boundsHeight, fallback](int windowId) {
    if (!windowId) {
      fallback();
      return;
    }
    FDisplay.ExpectMainResize(width, height, static_cast<int>(std::ceil(FScale)));
    FSession.SetWindowSize(windowId, boundsWidth, boundsHeight,
                           [this, fallback] { FLoop.After(kResizeFallbackMs, fallback); });
  });
}

void TRealEngine::WithWindowId(std::function<void(int)> then) {
  if (FWindowId) {
    then(FWindowId);
    return;
  }
  FSession.GetWindowForTarget(FTargetId, [this, then](std::optional<int> windowId) {
    if (windowId) FWindowId = *windowId;
    then(FWindowId);
  });
}

void TRealEngine::MaybeStartPainting() {
  if (FPainting != TPainting::Armed || FWantedSize) return;
  FPainting = TPainting::On;
  FDisplay.StartPainting();
}

void TRealEngine::SaveCookies(std::function<void()> done) {
  // A lost or closed browser has its pipe closed already: there is no one to ask.
  if (!FSettings.PersistSessionCookies || FToBrowser < 0) {
    done();
    return;
  }
  FSession.GetSessionCookies(
      [this](const std::string& fileText) {
        std::string problem;
        if (!WriteFileAtomically(FSettings.Cache + kSessionCookiesFile, fileText, 0600, problem))
          std::fprintf(stderr, "lanternview: %s\n", problem.c_str());
      },
      done);
}

void TRealEngine::OnBrowserEnded() {
  const TEngineState state = FLifecycle.State();
  if (!BrowserMayRun(state) && state != TEngineState::Stopping) return;
  // The group first, while the unreaped leader still holds its id: renderers may linger.
  FBrowser.Kill();
  CloseFd(FToBrowser);
  CloseFd(FFromBrowser);
  FConnection.FailAll("the browser ended");
  if (state == TEngineState::Stopping) {
    FLifecycle.MoveTo(TEngineState::Stopped);
    return;
  }
  if (FLifecycle.MoveTo(TEngineState::Closed)) {
    if (IEngineClient* client = std::exchange(FClient, nullptr)) client->EngineBeforeClose();
    return;
  }
  std::string why = "the browser process " + FBrowser.DescribeStatus();
  if (const int holder = ProfileLockHolder(FSettings.Cache); holder > 0 && holder != FBrowser.Pid())
    why += ": its profile folder " + FSettings.Cache + " is in use by another browser (process " +
           std::to_string(holder) + "), as when another lanternview runs from the same folder";
  EngineLost(why);
}

void TRealEngine::EngineLost(const std::string& why) {
  if (!FLifecycle.MoveTo(TEngineState::Lost)) return;
  StopChildren();
  FConnection.FailAll(why);
  if (FSettings.OnEngineLost) FSettings.OnEngineLost(why);
}

void TRealEngine::StopChildren() {
  // Closing the command pipe makes the browser end its whole tree.
  CloseFd(FToBrowser);
  if (FBrowser.Running()) FBrowser.WaitEnded(kBrowserExitMs);
  FBrowser.Kill();
  CloseFd(FFromBrowser);
  // Our connections go before their server does: closing them afterwards would be an IO error.
  FCursor.Stop();
  FDisplay.Close();
  FXvfb.Process().Terminate(kXvfbExitMs);
  FLifecycle.MoveTo(TEngineState::Stopped);  // from Stopping only; a loss stays a loss
}

void TRealEngine::ApplyPointer(const std::vector<TPointerAction>& actions) {
  for (const TPointerAction& action : actions) {
    switch (action.Kind) {
      case TPointerAction::TKind::Move: {
        const TCefPoint at = ViewToScreen(action.X, action.Y);
        FDisplay.PointerMove(at.x, at.y);
        break;
      }
      case TPointerAction::TKind::Press:
        FDisplay.PointerButton(action.Button, true);
        break;
      case TPointerAction::TKind::Release:
        FDisplay.PointerButton(action.Button, false);
        break;
      case TPointerAction::TKind::Park:
        FDisplay.ParkPointer();
        break;
    }
  }
}

void TRealEngine::SendMouseMove(const TCefMouseEvent& event, bool mouseLeave) {
  // The cursor is reported only while the X pointer lies in the browser's window. It is brought to
  // the point this move goes to, so its arrival (a real move the page sees) visits no other point.
  // The X server and the pipe reach the browser by different ways: later input waits until the
  // arrival is surely handled, so that no move or press overtakes it.
  if (!mouseLeave && FCursorTracking) {
    const TCefPoint at = ViewToScreen(event.x, event.y);
    if (FDisplay.BringPointerIn(at)) {
      FInputHeld = true;
      // The browser answers a ping after the X events that reached it before: the arrival is
      // handled then. A browser too busy to answer gets the held input after a while all the same.
      const uint64_t serial = ++FArrivalSerial;
      FArrivalMove = event;
      const int limitMs = FDisplay.Ping(static_cast<unsigned long>(serial)) ? kPointerArrivalLimitMs : 0;
      FLoop.After(limitMs, [this, serial] { PointerArrived(serial); });
    }
  }
  FSession.MouseMove(event, mouseLeave);
}

void TRealEngine::PointerArrived(uint64_t serial) {
  if (serial != FArrivalSerial || !FArrivalMove) return;
  const TCefMouseEvent event = *FArrivalMove;
  FArrivalMove.reset();
  // Once more after the arrival, before anything held: the browser then takes the page's cursor
  // from this move rather than from the arrival (measured: without it the first cursor was now
  // and then never reported).
  if (DeliversToClient()) FSession.MouseMove(event, false);
  ReleaseHeldInput();
}

void TRealEngine::XPong(unsigned long serial) { PointerArrived(serial); }

void TRealEngine::PostInput(TTask task) {
  PostForBrowser([this, task = std::move(task)]() mutable {
    if (FInputHeld) {
      FHeldInput.push_back(std::move(task));
    } else {
      task();
    }
  });
}

void TRealEngine::ReleaseHeldInput() {
  FInputHeld = false;
  std::deque<TTask> held;
  held.swap(FHeldInput);
  // A task may hold the input again; what follows it then waits once more, in order.
  while (!held.empty() && !FInputHeld) {
    TTask task = std::move(held.front());
    held.pop_front();
    if (DeliversToClient()) task();
  }
  while (!held.empty()) {
    FHeldInput.push_back(std::move(held.front()));
    held.pop_front();
  }
}

bool TRealEngine::DeliversToClient() const { return FClient && FLifecycle.Is(TEngineState::Browsing); }

std::optional<TCefRect> TRealEngine::PopupInView() const {
  if (!FPopupScreen) return std::nullopt;
  const TCefRect main = FDisplay.MainWindowRect();
  return DeviceToLogical(TCefRect{FPopupScreen->x - main.x, FPopupScreen->y - main.y, FPopupScreen->width,
                                  FPopupScreen->height},
                         FScale);
}

TCefPoint TRealEngine::ViewToScreen(int x, int y) const {
  const TCefRect main = FDisplay.MainWindowRect();
  return {main.x + LogicalToDevice(x, FScale), main.y + LogicalToDevice(y, FScale)};
}

void TRealEngine::XMainWindowChanged(const TCefRect&) {
  // Any size change answers the resize we asked for (the browser may round a logical size).
  EndWindowResize();
  CheckReady();
  MaybeStartPainting();
}

void TRealEngine::XPopupShown(const TCefRect& screenRect) {
  FPopupScreen = screenRect;
  if (!DeliversToClient() || FPainting != TPainting::On) return;
  if (!FPopupShown) {
    FPopupShown = true;
    FClient->EnginePopupShow(true);
  }
  if (const auto rect = PopupInView()) FClient->EnginePopupSize(*rect);
}

void TRealEngine::XPopupHidden() {
  FPopupScreen.reset();
  ApplyPointer(FPopupInput.PopupHidden());
  if (FPopupShown) {
    FPopupShown = false;
    if (FClient) FClient->EnginePopupShow(false);
  }
}

void TRealEngine::Uncover(uint64_t generation) {
  if (!FPageCovered || generation != FCoverGeneration) return;
  FPageCovered = false;
  HoldWhileBrowserUiShows();
}

void TRealEngine::HoldWhileBrowserUiShows() {
  FDisplay.SetPageDialogOpen(FDialogOpen);
  FDisplay.HoldForBrowserUi(FDialogOpen || FPageCovered);
}

void TRealEngine::XPaint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width,
                         int height) {
  if (!DeliversToClient()) return;
  if (surface == TXSurface::Popup && !FPopupShown) return;
  // Marked first: whoever the paint wakes may read the marks at once.
  MarkStage(kStagePaint);
  FClient->EnginePaint(surface == TXSurface::Main ? PET_VIEW : PET_POPUP, dirty, pixels, width, height);
}

}  // namespace lv
