#include "platform/cef/real/engine.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <variant>

#include "platform/cef/real/browser_launch.h"
#include "platform/cef/real/launch_steps.h"
#include "platform/cef/units.h"
#include "platform/cef/x11/display_scale.h"
#include "platform/process/posix_basics.h"

namespace lv {

namespace {

constexpr int kXvfbStartMs = 10000;
constexpr int kReadyDeadlineMs = 60000;
constexpr int kCookieSaveMs = 1000;
constexpr int kBrowserExitMs = 1000;
constexpr int kXvfbExitMs = 500;
constexpr int kStopDeadlineMs = 2500;
constexpr int kStrayMenuRetryMs = 250;

// The states in which the browser process may still run and be watched for its end.
bool BrowserMayRun(TEngineState state) {
  return state == TEngineState::Attaching || state == TEngineState::Ready || state == TEngineState::Browsing ||
         state == TEngineState::Closing;
}

float EngineScale(const TEngineSettings& settings) {
  return settings.DeviceScaleFactor > 0 ? settings.DeviceScaleFactor : 1.0f;
}

// The error with what a person reads first: the start of the engine failed.
TError StartFailed(TError error) {
  error.Message = "cannot start the engine: " + ToString(error);
  return error;
}

}  // namespace

std::unique_ptr<IEngineBackend> CreateRealEngine() { return std::make_unique<TRealEngine>(); }

std::unique_ptr<IEngineBackend> CreateRealEngine(const TEngineSearchPaths& fallbacks) {
  return std::make_unique<TRealEngine>(fallbacks);
}

TRealEngine::TRealEngine(TEngineSearchPaths fallbacks) : FChildren(std::move(fallbacks)) {
  // Paused requests and waiting targets are answered even while closing, or loading stalls.
  FSession.SetEventHandler([this] { return FLifecycle.Is(TEngineState::Closing) ? nullptr : FRelay.Client(); },
                           [this](const TBrowserEvent& event) { OnEvent(event); });
}

TRealEngine::~TRealEngine() { Shutdown(); }

// ---- caller's thread ----

float TRealEngine::DisplayScaleFactor() const { return UserDisplayScaleFactor(); }

TResult<> TRealEngine::Start(const TEngineSettings& settings) {
  if (!FLifecycle.Is(TEngineState::Idle)) return TError{TErrorCode::SpawnFailed, "the engine was started already"};
  FStages.Mark(TStartMarks::kBegin);
  FSettings = settings;
  const float scale = EngineScale(settings);
  FView.SetScale(scale);
  FInput.SetScale(scale);
  FRelay.Configure(BrowserOutputFile(settings), scale);
  FCookies.Configure(settings.PersistSessionCookies, settings.Cache);
  const TResult<TEngineChildren::TBinaries> binaries = FChildren.FindBinaries(settings);
  if (!binaries) return StartFailed(binaries.Error());
  TResult<> launched = FChildren.PrepareFolders(settings);
  if (launched) launched = LaunchChildren(settings, binaries.Value());
  if (!launched) {
    FChildren.RemoveRunFolder();
    return StartFailed(launched.Error());
  }
  FStages.Mark(TStartMarks::kSpawned);
  FDisplay.SetBrowserPid(FChildren.Browser().Pid());
  FRelay.StartCursorWatch(FChildren.Xvfb().DisplayName(), FChildren.Xvfb().Cookie(),
                          [this](TCefCursorType type) { Post([this, type] { FRelay.CursorChanged(type); }); });
  FLifecycle.MoveTo(TEngineState::Attaching);
  FThread = std::thread([this] { Run(); });
  return {};
}

TResult<> TRealEngine::LaunchChildren(const TEngineSettings& settings, const TEngineChildren::TBinaries& binaries) {
  int browserIn = -1, browserOut = -1;  // the browser's ends of the pipe, ours until it is spawned
  TLaunchSteps steps;
  steps.Then([this] { return FLoop.Open(); }, [this] { FLoop.Close(); })
      .Then(
          [&]() -> TResult<> {
            if (auto started = FChildren.Xvfb().Start(binaries.Server, kXvfbStartMs); !started) return started;
            FStages.Mark(TStartMarks::kXvfb);
            return {};
          },
          [this] { FChildren.Xvfb().Stop(0); })
      .Then([this] { return FDisplay.Open(FChildren.Xvfb().DisplayName(), FChildren.Xvfb().Cookie()); },
            [this] { FDisplay.Close(); })
      .Then([&] {
        // The browser's first screen is already its first window's size.
        const float scale = EngineScale(settings);
        return FPorts.SizeScreen(LogicalToDevice(kInitialWindowWidth, scale),
                                 LogicalToDevice(kInitialWindowHeight, scale));
      }, [] {})
      .Then([&] { return FPipe.OpenToBrowser(browserIn); },
            [&] {
              CloseFd(browserIn);
              FPipe.CloseToBrowser();
            })
      .Then([&] { return FPipe.OpenFromBrowser(browserOut); },
            [&] {
              FPipe.CloseFromBrowser();
              CloseFd(browserOut);
            })
      .Then([&] { return FChildren.SpawnBrowser(settings, binaries.Browser, browserIn, browserOut); },
            [this] { FChildren.Browser().Kill(); });
  CloseFd(browserIn);
  CloseFd(browserOut);
  if (steps.Failed()) return steps.Error();  // `steps` undoes the rest on its way out
  steps.Commit();
  FPipe.MakeNonBlocking();
  return {};
}

void TRealEngine::WaitForEngineThread(bool& flag, int milliseconds) {
  std::unique_lock lock(FStop.Mutex);
  FStop.Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return flag || FStop.ThreadDone; });
}

void TRealEngine::Shutdown() {
  if (!FLifecycle.MoveTo(TEngineState::Stopping)) return;
  Post([this] {
    FCookies.Save([this] {
      std::lock_guard lock(FStop.Mutex);
      FStop.CookiesSaved = true;
      FStop.Changed.notify_all();
    });
  });
  WaitForEngineThread(FStop.CookiesSaved, kCookieSaveMs);
  Post([this] {
    StopChildren();
    FLoop.Stop();
  });
  WaitForEngineThread(FStop.ThreadDone, kStopDeadlineMs);
  {
    std::lock_guard lock(FStop.Mutex);
    if (!FStop.ThreadDone) {
      // The engine thread is held in a client callback: end the children from here, so the
      // callback's wait (if it waits on them) ends too.
      std::fprintf(stderr, "lanternview: the engine thread did not stop in time; killing the engine\n");
      FChildren.Browser().Signal(SIGKILL);
      FChildren.Xvfb().Process().Signal(SIGKILL);
    }
  }
  FThread.join();
  FRelay.StopCursorWatch();
  FChildren.Browser().Kill();
  FChildren.Xvfb().Stop(0);
  FDisplay.Close();
  FPipe.Close();
  FRelay.CloseLog();
  FLoop.Close();
  FChildren.RemoveRunFolder();
  FLifecycle.MoveTo(TEngineState::Stopped);
}

bool TRealEngine::CreateBrowser(IEngineClient* client, const TBrowserSettings& settings) {
  // Only from Ready: a second browser, or one while stopping or lost, is refused here.
  if (!client || !FLifecycle.MoveTo(TEngineState::Browsing)) return false;
  Post([this, client, settings] { SetUpBrowser(client, settings); });
  return true;
}

void TRealEngine::CloseBrowser(bool forceClose) {
  Post([this, forceClose] {
    if (!FRelay.Client() || !FLifecycle.MoveTo(TEngineState::Closing)) return;
    FSession.CloseBrowser();
    FLoop.After(forceClose ? kBrowserExitMs : 5 * kBrowserExitMs, [this] {
      if (FLifecycle.Is(TEngineState::Closing)) OnBrowserEnded();
    });
  });
}

void TRealEngine::PostForBrowser(TTask task) {
  if (FLifecycle.Is(TEngineState::Idle)) return;
  Post([this, task = std::move(task)] {
    if (FRelay.Delivers()) task();
  });
}

// The client's commands: each is carried out on the engine thread by the part it concerns.

void TRealEngine::LoadURL(const std::string& url) { PostForBrowser([this, url] { FPage.LoadURL(url); }); }

void TRealEngine::LoadString(const std::string& html, const TCefFrameId& frame) {
  PostForBrowser([this, html, frame] { FPage.LoadString(html, frame); });
}

void TRealEngine::SetExtraHeaders(const TCefHeaderList& headers) {
  // Not tied to the browser: headers set before it exists apply to its first request.
  Post([this, headers] { FPage.SetExtraHeaders(headers); });
}

void TRealEngine::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  PostForBrowser([this, code, scriptUrl, startLine] { FPage.ExecuteJavaScript(code, scriptUrl, startLine); });
}

void TRealEngine::WasResized() { PostForBrowser([this] { ApplyViewSize(); }); }

void TRealEngine::Invalidate(TCefPaintElementType kind) {
  PostForBrowser([this, kind] { FDisplay.Invalidate(kind == PET_POPUP ? TXSurface::Popup : TXSurface::Main); });
}

void TRealEngine::SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                      int clickCount) {
  PostForBrowser([=, this] { FInput.MouseClick(event, button, mouseUp, clickCount); });
}

void TRealEngine::SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) {
  PostForBrowser([this, event, mouseLeave] { FInput.MouseMove(event, mouseLeave); });
}

void TRealEngine::SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) {
  PostForBrowser([this, event, deltaX, deltaY] { FInput.MouseWheel(event, deltaX, deltaY); });
}

void TRealEngine::SendKeyEvent(const TCefKeyEvent& event) { PostForBrowser([this, event] { FInput.Key(event); }); }

void TRealEngine::SendFocusEvent(bool setFocus) { PostForBrowser([this, setFocus] { FInput.Focus(setFocus); }); }

void TRealEngine::IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray&,
                                    const TCefRange& replacementRange, const TCefRange& selectionRange) {
  PostForBrowser([=, this] { FInput.ImeSetComposition(text, replacementRange, selectionRange); });
}

void TRealEngine::IMECommitText(const std::string& text, const TCefRange& replacementRange, int32_t) {
  PostForBrowser([this, text, replacementRange] { FInput.ImeCommit(text, replacementRange); });
}

void TRealEngine::IMECancelComposition() { PostForBrowser([this] { FInput.ImeCancel(); }); }

void TRealEngine::SetCursorTracking(bool track) { Post([this, track] { FInput.SetCursorTracking(track); }); }

// ---- engine thread ----

void TRealEngine::Run() {
  // A write to a pipe whose reader is gone must fail with EPIPE, not end the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  FSession.DiscoverTargets([this] {
    FStages.Mark(TStartMarks::kAnswered);
    ReadyStepDone(TPageAttach::kAwaitDiscovery);
  });
  FTargets.EnableInterception();
  FTargets.RefuseBrowserUi();
  FTargets.SetWakeUp(
      [this](int64_t ms) { FLoop.After(static_cast<int>(ms), [this] { FTargets.Tick(SteadyNowMs()); }); });
  FTargets.SetEndProcess([this](int pid) { FChildren.EndBrowserHelper(pid); });
  FLoop.After(kReadyDeadlineMs, [this] {
    if (FLifecycle.Is(TEngineState::Attaching)) EngineLost("the browser did not get ready within 60 s");
  });
  WatchChildren();
  FLoop.SetBeforeWait([this] { return BeforeWait(); });
  // A loop that ends without being stopped leaves no one to watch the browser: that is a loss.
  if (const TResult<> ran = FLoop.Run(); !ran) EngineLost("the engine's wait failed: " + ToString(ran.Error()));
  FPipe.Connection().FailAll("the engine stopped");
  std::lock_guard lock(FStop.Mutex);
  FStop.ThreadDone = true;
  FStop.Changed.notify_all();
}

void TRealEngine::WatchChildren() {
  FLoop.Watch({[this] { return FPipe.ReadFd(); }, POLLIN, [this] { FPipe.ReadPipe(); }});
  FLoop.Watch({[this] { return FPipe.WriteFd(); }, POLLOUT, [this] { FPipe.FlushPipe(); }});
  // Its events are read before each wait; the watch only ends the wait when they come.
  FLoop.Watch({[this] { return FLifecycle.Watching() ? FDisplay.Fd() : -1; }, POLLIN, [] {}});
  FLoop.Watch({[this] { return FLifecycle.Watching() ? FChildren.Xvfb().Process().PidFd() : -1; }, POLLIN, [this] {
                 if (!FLifecycle.Watching()) return;
                 FChildren.Xvfb().Process().WaitExit(0);
                 EngineLost("the X server (Xvfb) " + FChildren.Xvfb().Process().DescribeStatus());
               }});
  FLoop.Watch({[this] {
                 const bool watch = FLifecycle.Watching() && BrowserMayRun(FLifecycle.State());
                 return watch ? FChildren.Browser().PidFd() : -1;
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
      const bool ended = FChildren.Xvfb().Process().WaitExit(200);
      EngineLost(ended ? "the X server (Xvfb) " + FChildren.Xvfb().Process().DescribeStatus()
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
  if (FChildren.Browser().WaitEnded(kBrowserExitMs) || state == TEngineState::Closing) {
    OnBrowserEnded();
  } else {
    EngineLost("the browser closed its DevTools pipe");
  }
}

void TRealEngine::XBrowserWindowHeld(const std::string& logLine) { FRelay.LogLine(logLine); }

void TRealEngine::OnEvent(const TBrowserEvent& event) {
  if (const auto* created = std::get_if<TPageTargetCreated>(&event)) {
    if (FAttach.Adopt(created->TargetId)) Attach();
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
  if (!FRelay.Delivers()) return;
  if (const auto* line = std::get_if<TPageConsoleLine>(&event)) {
    FRelay.ConsoleLine(*line);
  } else if (const auto* report = std::get_if<TImeBoundsReport>(&event)) {
    FRelay.Client()->EngineIMECompositionRangeChanged(report->Range, report->Bounds);
  }
}

void TRealEngine::Attach() {
  FSession.AttachToPage(FAttach.TargetId(), [this](const std::string* error) {
    // No loss is reported while stopping: the lifecycle refuses it then.
    if (error) {
      EngineLost("cannot attach to the browser's page: " + *error);
      return;
    }
    FStages.Mark(TStartMarks::kAttached);
    // The start page replaces itself with about:blank in its own process; a navigation of ours
    // would start another renderer, about 400 ms more before the first paint.
    FCookies.Restore([this] {
      FSession.WhenPageAt("about:blank", [this] { ReadyStepDone(TPageAttach::kAwaitNavigation); });
    });
  });
}

void TRealEngine::ReadyStepDone(unsigned step) {
  FAttach.StepDone(step);
  CheckReady();
}

void TRealEngine::CheckReady() {
  if (FAttach.StepsDone() && !FSession.PageSession().empty() && FDisplay.HasMainWindow() &&
      FLifecycle.MoveTo(TEngineState::Ready)) {
    FStages.Mark(TStartMarks::kReady);
    if (const std::string& note = FChildren.SandboxNote(); !note.empty()) FRelay.LogLine("[lanternview] " + note + "\n");
    if (FSettings.OnContextInitialized) FSettings.OnContextInitialized();
  }
}

void TRealEngine::SetUpBrowser(IEngineClient* client, TBrowserSettings settings) {
  if (!FLifecycle.Is(TEngineState::Browsing)) return;
  FRelay.SetClient(client);
  ApplyViewSize();
  FSession.SetBackgroundColor(settings.BackgroundColor);
  FSession.SetFocusEmulation(true, [this] { FView.PageSettingsApplied(); });
}

void TRealEngine::ApplyViewSize() {
  if (IEngineClient* client = FRelay.Client()) FView.ViewSized(client->EngineGetViewRect());
}

void TRealEngine::OnBrowserEnded() {
  const TEngineState state = FLifecycle.State();
  if (!BrowserMayRun(state) && state != TEngineState::Stopping) return;
  // The group first, while the unreaped leader still holds its id: renderers may linger.
  FChildren.Browser().Kill();
  FPipe.Close();
  FPipe.Connection().FailAll("the browser ended");
  if (state == TEngineState::Stopping) {
    FLifecycle.MoveTo(TEngineState::Stopped);
    return;
  }
  if (FLifecycle.MoveTo(TEngineState::Closed)) {
    if (IEngineClient* client = FRelay.TakeClient()) client->EngineBeforeClose();
    return;
  }
  std::string why = "the browser process " + FChildren.Browser().DescribeStatus();
  if (const int holder = ProfileLockHolder(FSettings.Cache); holder > 0 && holder != FChildren.Browser().Pid())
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
  if (FChildren.Browser().Running()) FChildren.Browser().WaitEnded(kBrowserExitMs);
  FChildren.Browser().Kill();
  FPipe.CloseFromBrowser();
  // Our connections go before their server does: closing them afterwards would be an IO error.
  FRelay.StopCursorWatch();
  FDisplay.Close();
  FChildren.Xvfb().Process().Terminate(kXvfbExitMs);
  FLifecycle.MoveTo(TEngineState::Stopped);  // from Stopping only; a loss stays a loss
}

void TRealEngine::XMainWindowChanged(const TCefRect&) {
  FView.WindowChanged();
  CheckReady();
  FView.MaybeStartPainting();
}

void TRealEngine::XPopupShown(const TCefRect& screenRect) {
  FRelay.PopupShown(screenRect, FDisplay.MainWindowRect(), FView.PaintingOn());
}

void TRealEngine::XPopupHidden() {
  FInput.PopupHidden();
  FRelay.PopupHidden();
}

void TRealEngine::HoldWhileBrowserUiShows(const TUiHoldStep& step) {
  if (step.Show) {
    FDisplay.SetPageDialogOpen(step.Show->DialogOpen);
    FDisplay.HoldForBrowserUi(step.Show->Hold);
  }
  if (const auto timer = step.Timer)
    FLoop.After(timer->Milliseconds, [this, timer] { HoldWhileBrowserUiShows(FUiHold.TimerDue(*timer)); });
}

void TRealEngine::XPong(unsigned long serial) { FInput.Pong(serial); }

void TRealEngine::XPaint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width,
                         int height) {
  if (!FRelay.Paints(surface)) return;
  // Marked first: whoever the paint wakes may read the marks at once.
  FStages.Mark(TStartMarks::kPaint);
  FRelay.Paint(surface, dirty, pixels, width, height);
}

}  // namespace lv
