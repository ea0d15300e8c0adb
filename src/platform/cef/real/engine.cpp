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
  FView.SetScale(FScale);
  TBinaries binaries;
  if (!FindBinaries(settings, binaries, error)) return false;
  FBrowserFolders = BrowserFoldersOf(settings.Cache, static_cast<int>(::getpid()));
  if (!PrepareProfile(settings, error) || !PrepareBrowserFolders(FBrowserFolders, error) ||
      !LaunchChildren(settings, binaries, error)) {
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
      .Then([&](std::string& e) { return FPipe.OpenToBrowser(browserIn, e); },
            [&] {
              CloseFd(browserIn);
              FPipe.CloseToBrowser();
            })
      .Then([&](std::string& e) { return FPipe.OpenFromBrowser(browserOut, e); },
            [&] {
              FPipe.CloseFromBrowser();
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
  FPipe.MakeNonBlocking();
  return true;
}

bool TRealEngine::SpawnBrowser(const TEngineSettings& settings, const std::string& path, std::string& error,
                               int browserIn, int browserOut) {
  // The browser draws its cursors from a theme of ours whose pictures name their types.
  const std::string cursorThemes = FXvfb.Folder() + "/cursors";
  if (std::string themeError; !WriteCursorTheme(cursorThemes, themeError))
    std::fprintf(stderr, "lanternview: %s\n", themeError.c_str());
  TSpawnOptions options;
  options.Path = path;
  options.Args = BrowserArguments(settings, ::geteuid() == 0);
  std::vector<std::string> environment = {"DISPLAY=" + FXvfb.DisplayName(), "XAUTHORITY=" + FXvfb.AuthFile(),
                                          "XCURSOR_PATH=" + cursorThemes};
  for (std::string& entry : BrowserFolderEnvironment(FBrowserFolders)) environment.push_back(std::move(entry));
  options.Env = EnvironmentWith({"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XCURSOR_PATH", "XCURSOR_THEME",
                                 "XCURSOR_SIZE"},
                                environment);
  options.Fds = {{browserIn, 3}, {browserOut, 4}};
  options.OutputFile = BrowserOutputFile(settings);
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
  FPipe.Close();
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
    if (const auto refusal = RefusedScheme(url)) return RefuseUrl(url, refusal->Code, std::string(refusal->Name));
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

void TRealEngine::RefuseUrl(const std::string& url, int code, const std::string& name) {
  // Refused without a load, so no load error of the browser's own follows: the window hears the
  // one it would have raised, for the page's main frame (named as its target).
  if (FClient && !FTargetId.empty()) FClient->EngineLoadError(FTargetId, code, name, url);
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
    const TInputRoute route = FInput.Popup().Click(event.x, event.y, button, mouseUp, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) FSession.MouseClick(event, button, mouseUp, clickCount);
  });
}

void TRealEngine::SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) {
  PostInput([this, event, mouseLeave] {
    const TInputRoute route = FInput.Popup().Move(event.x, event.y, mouseLeave, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) SendMouseMove(event, mouseLeave);
  });
}

void TRealEngine::SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) {
  PostInput([this, event, deltaX, deltaY] {
    const TInputRoute route = FInput.Popup().Wheel(event.x, event.y, deltaY, PopupInView());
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
      auto joined = FInput.Joiner().Push(unit);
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
    if (!FInput.SetCursorTracking(track)) return;
    // Away from the page again, so that no hover comes from the X pointer while nobody looks.
    if (!track && FInput.Popup().PointerFree()) FDisplay.ParkPointer();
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
  FPipe.Connection().FailAll("the engine stopped");
  std::lock_guard lock(FStopMutex);
  FThreadDone = true;
  FStopCondition.notify_all();
}

void TRealEngine::WatchChildren() {
  FLoop.Watch({[this] { return FPipe.ReadFd(); }, POLLIN, [this] { FPipe.ReadPipe(); }});
  FLoop.Watch({[this] { return FPipe.WriteFd(); }, POLLOUT, [this] { FPipe.FlushPipe(); }});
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
    FPipe.FeedBacklog();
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
  FPipe.FlushPipe();
  if (!FLifecycle.Watching()) return -1;
  // What a capture of this turn read ahead is in no pipe any more: nothing would wake the wait
  // for it.
  if (FDisplay.HasQueuedEvents() || FPipe.HasBacklog()) return 0;
  const int hold = FDisplay.MillisecondsToHoldEnd();
  return hold >= 0 ? hold : -1;
}

bool TRealEngine::XBrowserUiSaid() { return FPipe.BrowserUiSaid(); }

void TRealEngine::PipeClosed() {
  const TEngineState state = FLifecycle.State();
  if (!BrowserMayRun(state)) return;
  if (FBrowser.WaitEnded(kBrowserExitMs) || state == TEngineState::Closing) {
    OnBrowserEnded();
  } else {
    EngineLost("the browser closed its DevTools pipe");
  }
}

void TRealEngine::LogConsoleLine(const TPageConsoleLine& line) { AppendToLog(ConsoleLogLine(line)); }

void TRealEngine::XBrowserWindowHeld(const std::string& logLine) { AppendToLog(logLine); }

void TRealEngine::AppendToLog(const std::string& text) {
  const std::string file = BrowserOutputFile(FSettings);
  if (file.empty()) return;
  // Opened after the browser, which empties the file when it starts; appends never overwrite its lines.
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
    HoldWhileBrowserUiShows(FUiHold.DialogShown(dialog->Open));
    return;
  }
  if (const auto* covered = std::get_if<TPageCovered>(&event)) {
    HoldWhileBrowserUiShows(FUiHold.PageCovered(covered->Stage));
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
    if (FSettings.OnContextInitialized) FSettings.OnContextInitialized();
  }
}

void TRealEngine::SetUpBrowser(IEngineClient* client, TBrowserSettings settings) {
  if (!FLifecycle.Is(TEngineState::Browsing)) return;
  FClient = client;
  ApplyViewSize();
  FSession.SetBackgroundColor(settings.BackgroundColor);
  FSession.SetFocusEmulation(true, [this] { ApplyView(FView.PageSettingsApplied()); });
}

bool TRealEngine::SizeScreen(int width, int height, std::string& error) {
  if (!FDisplay.SetMonitorSize(width, height, error)) return false;
  FXvfb.ReleaseFramebuffer(width, height);
  return true;
}

void TRealEngine::ApplyViewSize() {
  if (!FClient) return;
  ApplyView(FView.ViewSized(FClient->EngineGetViewRect(), FDisplay.MainWindowRect()));
}

void TRealEngine::ApplyView(const std::vector<TViewAction>& actions) {
  for (const TViewAction& action : actions) {
    switch (action.Kind) {
      case TViewAction::TKind::SizeScreen:
        ResizeScreen(action.Width, action.Height);
        break;
      case TViewAction::TKind::ResizeWindow:
        ResizeWindow(action);
        break;
      case TViewAction::TKind::KeepMainSize:
        FDisplay.KeepMainSize();
        break;
      case TViewAction::TKind::InvalidateMain:
        FDisplay.Invalidate(TXSurface::Main);
        break;
      case TViewAction::TKind::StartPainting:
        FDisplay.StartPainting();
        break;
    }
  }
}

void TRealEngine::ResizeScreen(int width, int height) {
  if (std::string error; !FDisplay.Broken() && !SizeScreen(width, height, error))
    std::fprintf(stderr, "lanternview: the page's screen stays as it was: %s\n", error.c_str());
}

void TRealEngine::ResizeWindow(const TViewAction& resize) {
  auto fallback = [this, serial = resize.Serial] { ApplyView(FView.ResizeFallback(serial)); };
  WithWindowId([this, resize, fallback](int windowId) {
    if (!windowId) {
      fallback();
      return;
    }
    FDisplay.ExpectMainResize(resize.Width, resize.Height, resize.Slack);
    FSession.SetWindowSize(windowId, resize.BoundsWidth, resize.BoundsHeight,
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

void TRealEngine::SaveCookies(std::function<void()> done) {
  // A lost or closed browser has its pipe closed already: there is no one to ask.
  if (!FSettings.PersistSessionCookies || !FPipe.CanWrite()) {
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
  FPipe.Close();
  FPipe.Connection().FailAll("the browser ended");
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
  FPipe.Connection().FailAll(why);
  if (FSettings.OnEngineLost) FSettings.OnEngineLost(why);
}

void TRealEngine::StopChildren() {
  // Closing the command pipe makes the browser end its whole tree.
  FPipe.CloseToBrowser();
  if (FBrowser.Running()) FBrowser.WaitEnded(kBrowserExitMs);
  FBrowser.Kill();
  FPipe.CloseFromBrowser();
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
  if (!mouseLeave && FInput.CursorTracking()) {
    const TCefPoint at = ViewToScreen(event.x, event.y);
    if (FDisplay.BringPointerIn(at)) {
      // The browser answers a ping after the X events that reached it before: the arrival is
      // handled then. A browser too busy to answer gets the held input after a while all the same.
      const uint64_t serial = FInput.HoldForArrival(event);
      const int limitMs = FDisplay.Ping(static_cast<unsigned long>(serial)) ? kPointerArrivalLimitMs : 0;
      FLoop.After(limitMs, [this, serial] { PointerArrived(serial); });
    }
  }
  FSession.MouseMove(event, mouseLeave);
}

void TRealEngine::PointerArrived(uint64_t serial) {
  const auto event = FInput.Arrived(serial);
  if (!event) return;
  // Once more after the arrival, before anything held: the browser then takes the page's cursor
  // from this move rather than from the arrival (measured: without it the first cursor was now
  // and then never reported).
  if (DeliversToClient()) FSession.MouseMove(*event, false);
  ReleaseHeldInput();
}

void TRealEngine::XPong(unsigned long serial) { PointerArrived(serial); }

void TRealEngine::PostInput(TTask task) {
  PostForBrowser([this, task = std::move(task)]() mutable {
    if (auto now = FInput.Admit(std::move(task))) (*now)();
  });
}

void TRealEngine::ReleaseHeldInput() {
  while (auto task = FInput.NextReleased())
    if (DeliversToClient()) (*task)();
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
  ApplyView(FView.WindowChanged());
  CheckReady();
  ApplyView(FView.MaybeStartPainting());
}

void TRealEngine::XPopupShown(const TCefRect& screenRect) {
  FPopupScreen = screenRect;
  if (!DeliversToClient() || !FView.PaintingOn()) return;
  if (!FPopupShown) {
    FPopupShown = true;
    FClient->EnginePopupShow(true);
  }
  if (const auto rect = PopupInView()) FClient->EnginePopupSize(*rect);
}

void TRealEngine::XPopupHidden() {
  FPopupScreen.reset();
  ApplyPointer(FInput.Popup().PopupHidden());
  if (FPopupShown) {
    FPopupShown = false;
    if (FClient) FClient->EnginePopupShow(false);
  }
}

void TRealEngine::HoldWhileBrowserUiShows(const TUiHoldStep& step) {
  if (step.Show) {
    FDisplay.SetPageDialogOpen(step.Show->DialogOpen);
    FDisplay.HoldForBrowserUi(step.Show->Hold);
  }
  if (const auto timer = step.Timer)
    FLoop.After(timer->Milliseconds, [this, timer] { HoldWhileBrowserUiShows(FUiHold.TimerDue(*timer)); });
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
