/*
 * Runs Chromium on a private Xvfb display and drives it with DevTools commands over two pipes,
 * while pixels, popups and some input go through X. Calls from the host become tasks in a locked
 * queue; an eventfd wakes the engine thread, whose loop runs tasks, X events, pipe traffic,
 * process exits and timers in turn. Connection, client pointer and view state belong to that
 * thread, so they need no lock. Start comes first, CreateBrowser works once the engine is ready,
 * and the end comes through CloseBrowser, a lost engine or Shutdown.
 */
#include "platform/cef/devtools/devtools_engine.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/cef/devtools/browser_launch.h"
#include "platform/cef/devtools/ime_protocol.h"
#include "platform/cef/units.h"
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
constexpr int kPointerArrivalMs = 150;
// Begins with a slash because it is appended directly to the cache folder's path.
constexpr char kSessionCookiesFile[] = "/session-cookies.json";

// The right and bottom edges lie outside: with x = 10 and width = 5, the columns 10 to 14 are in
// and 15 is not. An empty rectangle holds no point.
bool Contains(const TCefRect& rect, int x, int y) {
  return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}

int XButton(TCefMouseButtonType button) {
  switch (button) {
    case MBT_LEFT:
      return 1;
    case MBT_MIDDLE:
      return 2;
    case MBT_RIGHT:
      return 3;
  }
  return 1;
}

}  // namespace

std::unique_ptr<IEngineBackend> CreateRealEngine() { return std::make_unique<TDevToolsEngine>(); }

std::unique_ptr<IEngineBackend> CreateRealEngine(const TEngineSearchPaths& fallbacks) {
  return std::make_unique<TDevToolsEngine>(fallbacks);
}

TDevToolsEngine::TDevToolsEngine(TEngineSearchPaths fallbacks) : FFallbacks(std::move(fallbacks)) {
  // Events are raised from inside FConnection.Feed, which ReadPipe calls, so OnEvent runs on the
  // engine thread.
  FConnection.SetEventHandler([this](const std::string& sessionId, const std::string& method,
                                     const nlohmann::json& params) { OnEvent(sessionId, method, params); });
}

// The engine thread uses this object's members, so it has to be joined before they are destroyed.
// Without a successful Start this does nothing.
TDevToolsEngine::~TDevToolsEngine() { Shutdown(); }

// ---- caller's thread ----

bool TDevToolsEngine::Start(const TEngineSettings& settings, std::string& error) {
  // Shutdown leaves FStarted set, so one object serves one successful start. A start that failed
  // leaves it unset and may be tried again.
  if (FStarted) {
    error = "the engine was started already";
    return false;
  }
  FSettings = settings;
  FScale = settings.DeviceScaleFactor > 0 ? settings.DeviceScaleFactor : 1.0f;

  std::vector<std::string> browsers, servers;
  if (!settings.FrameworkDirPath.empty()) {
    browsers.push_back(settings.FrameworkDirPath + "/chromium");
    servers.push_back(settings.FrameworkDirPath + "/Xvfb");
  }
  browsers.push_back(FFallbacks.Browser);
  servers.push_back(FFallbacks.Xvfb);
  const std::string browserPath = FindExecutable(browsers);
  if (browserPath.empty()) {
    error = "cannot start the engine: " + DescribeMissing("Chromium", browsers);
    return false;
  }
  const std::string serverPath = FindExecutable(servers);
  if (serverPath.empty()) {
    error = "cannot start the engine: " + DescribeMissing("Xvfb", servers);
    return false;
  }
  if (!PrepareProfile(settings, error)) {
    error = "cannot start the engine: " + error;
    return false;
  }
  if (!FXvfb.Start(serverPath, kXvfbStartMs, error)) {
    error = "cannot start the engine: " + error;
    return false;
  }
  // From here on each failure has to undo the earlier steps itself, since Shutdown does nothing
  // until FStarted is set. The display connection is closed before its server is stopped.
  if (!FDisplay.Open(FXvfb.DisplayName(), FXvfb.Cookie(), error)) {
    FXvfb.Stop(0);
    error = "cannot start the engine: " + error;
    return false;
  }
  // The browser draws its cursors from a theme of ours whose pictures name their types.
  const std::string cursorThemes = FXvfb.Folder() + "/cursors";
  // A missing cursor theme costs cursor reports, not the engine, so the start goes on after the
  // message.
  if (std::string themeError; !WriteCursorTheme(cursorThemes, themeError))
    std::fprintf(stderr, "lanternview: %s\n", themeError.c_str());

  int toBrowser[2], fromBrowser[2];
  if (::pipe2(toBrowser, O_CLOEXEC) != 0) {
    error = "cannot start the engine: no pipe";
    FDisplay.Close();
    FXvfb.Stop(0);
    return false;
  }
  if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
    ::close(toBrowser[0]);
    ::close(toBrowser[1]);
    error = "cannot start the engine: no pipe";
    FDisplay.Close();
    FXvfb.Stop(0);
    return false;
  }
  TSpawnOptions options;
  options.Path = browserPath;
  options.Args = BrowserArguments(settings, ::geteuid() == 0);
  options.Env = EnvironmentWith({"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XCURSOR_PATH", "XCURSOR_THEME",
                                 "XCURSOR_SIZE"},
                                {"DISPLAY=" + FXvfb.DisplayName(), "XAUTHORITY=" + FXvfb.AuthFile(),
                                 "XCURSOR_PATH=" + cursorThemes});
  // Chromium's pipe mode reads commands from descriptor 3 and writes replies and events to
  // descriptor 4, so the child's ends must land on exactly these numbers.
  options.Fds = {{toBrowser[0], 3}, {fromBrowser[1], 4}};
  options.OutputFile = BrowserOutputFile(settings);
  options.NewProcessGroup = true;
  // The child's two pipe ends are closed here afterwards, whether or not the spawn worked. If this
  // process kept the write end of the second pipe, reading would not report end of file when the
  // browser exits.
  const bool spawned = FBrowser.Spawn(options, error);
  ::close(toBrowser[0]);
  ::close(fromBrowser[1]);
  FToBrowser = toBrowser[1];
  FFromBrowser = fromBrowser[0];
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!spawned || FWake < 0) {
    if (spawned) FBrowser.Kill();
    CloseFd(FToBrowser);
    CloseFd(FFromBrowser);
    CloseFd(FWake);
    FDisplay.Close();
    FXvfb.Stop(0);
    error = "cannot start the engine: " + (spawned ? std::string("no eventfd") : error);
    return false;
  }
  ::fcntl(FToBrowser, F_SETFL, ::fcntl(FToBrowser, F_GETFL) | O_NONBLOCK);
  ::fcntl(FFromBrowser, F_SETFL, ::fcntl(FFromBrowser, F_GETFL) | O_NONBLOCK);
  FDisplay.SetBrowserPid(FBrowser.Pid());
  // The report is posted rather than delivered directly: the client may be called on the engine
  // thread alone, and by the time the task runs it may be closing or gone, so the flags are
  // checked there.
  auto cursorChanged = [this](TCefCursorType type) {
    Post([this, type] {
      if (FClient && !FClosing && !FLost) FClient->EngineCursorChange(type);
    });
  };
  if (std::string cursorError; !FCursor.Start(FXvfb.DisplayName(), FXvfb.Cookie(), cursorChanged, cursorError))
    std::fprintf(stderr, "lanternview: %s\n", cursorError.c_str());
  // Set once the pipes, the eventfd and the display exist, because PostForBrowser drops its calls
  // until then and Shutdown takes it as the sign that there is a thread to join.
  FStarted = true;
  FThread = std::thread([this] { Run(); });
  return true;
}

void TDevToolsEngine::Shutdown() {
  // The exchange lets the first caller through and turns later ones away. Then come two limited
  // waits, up to 1000 ms for the cookies and up to 2500 ms for the loop's end, before the children
  // are killed from this thread.
  if (!FStarted || FStopping.exchange(true)) return;
  auto waitFor = [this](bool& flag, int milliseconds) {
    std::unique_lock lock(FStopMutex);
    // FThreadDone ends either wait, so a loop that has left already does not cost the full time.
    // The flags are read under FStopMutex and must be set under it, or a notification could be
    // missed.
    FStopCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return flag || FThreadDone; });
  };
  Post([this] {
    SaveCookies([this] {
      std::lock_guard lock(FStopMutex);
      FCookiesSaved = true;
      FStopCondition.notify_all();
    });
  });
  waitFor(FCookiesSaved, kCookieSaveMs);
  Post([this] {
    StopChildren();
    FExit = true;
  });
  waitFor(FThreadDone, kStopDeadlineMs);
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
  // This join has no time limit. After it no other thread of the engine's loop touches the
  // members, so the steps below need no lock.
  FThread.join();
  FCursor.Stop();
  // StopChildren has usually done this already. If the loop left early, as after a failed poll,
  // the posted tasks did not run and the children end here.
  FBrowser.Kill();
  FXvfb.Stop(0);
  FDisplay.Close();
  CloseFd(FToBrowser);
  CloseFd(FFromBrowser);
  CloseFd(FWake);
  FReady = false;
  FBrowserExists = false;
}

bool TDevToolsEngine::CreateBrowser(IEngineClient* client, const TBrowserSettings& settings) {
  if (!client || !FReady || FStopping) return false;
  bool expected = false;
  // Claims the one browser slot atomically, so of two callers at the same moment one gets false.
  // OnBrowserEnded, EngineLost and Shutdown free the slot again.
  if (!FBrowserExists.compare_exchange_strong(expected, true)) return false;
  Post([this, client, settings] { SetUpBrowser(client, settings); });
  return true;
}

void TDevToolsEngine::CloseBrowser(bool forceClose) {
  Post([this, forceClose] {
    if (!FClient || FClosing || FLost || FBrowserEnded) return;
    // Set before the command goes out, so that the exit is taken as asked for: OnBrowserEnded then
    // tells the client EngineBeforeClose instead of reporting a lost engine.
    FClosing = true;
    FConnection.Send("Browser.close", nlohmann::json::object());
    // A browser that does not exit by itself is ended by the timer, after 1000 ms when forced and
    // 5000 ms otherwise, so the client gets its closing call either way.
    After(forceClose ? kBrowserExitMs : 5 * kBrowserExitMs, [this] {
      if (!FBrowserEnded) OnBrowserEnded();
    });
  });
}

void TDevToolsEngine::LoadURL(const std::string& url) {
  PostForBrowser([this, url] { FConnection.Send("Page.navigate", {{"url", url}}, FSessionId); });
}

void TDevToolsEngine::LoadString(const std::string& html, const TCefFrameId& frame) {
  PostForBrowser([this, html, frame] { FTargets.LoadString(html, frame, SteadyNowMs()); });
}

void TDevToolsEngine::SetExtraHeaders(const TCefHeaderList& headers) {
  // Not tied to the browser: headers set before it exists apply to its first request.
  Post([this, headers] { FTargets.SetExtraHeaders(headers); });
}

void TDevToolsEngine::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int startLine) {
  PostForBrowser([this, code, scriptUrl, startLine] {
    std::string expression = code;
    // Names the script in console lines and stack traces, as the engine's own call would.
    if (!scriptUrl.empty() && scriptUrl.find_first_of(" \t\r\n\"'") == std::string::npos)
      expression += "\n//# sourceURL=" + scriptUrl;
    FConnection.Send("Runtime.evaluate", {{"expression", expression}}, FSessionId,
                     [this, scriptUrl, startLine](const nlohmann::json& result, const nlohmann::json* error) {
                       // The reply can arrive after the browser was closed, when FClient is null,
                       // so the client is checked again here.
                       if (error || !FClient) return;
                       const auto details = result.find("exceptionDetails");
                       if (details == result.end()) return;
                       const int line = details->value("lineNumber", 0) + std::max(startLine, 1);
                       FClient->EngineConsoleMessage(LOGSEVERITY_ERROR, UncaughtExceptionText(*details), scriptUrl,
                                                     line);
                     });
  });
}

void TDevToolsEngine::WasResized() {
  PostForBrowser([this] { ApplyViewSize(); });
}

void TDevToolsEngine::Invalidate(TCefPaintElementType kind) {
  PostForBrowser([this, kind] { FDisplay.Invalidate(kind == PET_POPUP ? TXSurface::Popup : TXSurface::Main); });
}

void TDevToolsEngine::SendMouseClickEvent(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                          int clickCount) {
  PostForBrowser([this, event, button, mouseUp, clickCount] {
    // Noted before the click is routed, so a press inside an open list counts as well as one sent
    // by protocol.
    if (!mouseUp) FTargets.NoteClick(button, event.modifiers, SteadyNowMs());
    const auto popup = PopupInView();
    // A protocol click inside the open list only closes it: the list takes real X input.
    if (!mouseUp && popup && Contains(*popup, event.x, event.y)) {
      const TCefPoint at = ViewToScreen(event.x, event.y);
      FDisplay.PointerMove(at.x, at.y);
      FXButtonDown = XButton(button);
      FDisplay.PointerButton(FXButtonDown, true);
      FPointerInPopup = true;
      return;
    }
    // A press made through X must be released through X, wherever the pointer is by now, or the X
    // server would keep the button down. The exchange clears the record, so the next release goes
    // by protocol again.
    if (mouseUp && FXButtonDown) {
      const TCefPoint at = ViewToScreen(event.x, event.y);
      FDisplay.PointerMove(at.x, at.y);
      FDisplay.PointerButton(std::exchange(FXButtonDown, 0), false);
      return;
    }
    FConnection.Send("Input.dispatchMouseEvent", MouseClickParams(event, button, mouseUp, clickCount), FSessionId);
  });
}

void TDevToolsEngine::SendMouseMoveEvent(const TCefMouseEvent& event, bool mouseLeave) {
  PostForBrowser([this, event, mouseLeave] {
    const auto popup = PopupInView();
    // While an X button is held, moves stay with X even outside the list or on leaving the view,
    // so a drag that began in the list is not cut in two.
    if (FXButtonDown || (!mouseLeave && popup && Contains(*popup, event.x, event.y))) {
      const TCefPoint at = ViewToScreen(event.x, event.y);
      FDisplay.PointerMove(at.x, at.y);
      FPointerInPopup = true;
      return;
    }
    // The pointer has left the list, so the X pointer is taken away too; otherwise it would go on
    // hovering there beside the protocol's moves.
    if (FPointerInPopup) {
      FDisplay.ParkPointer();
      FPointerInPopup = false;
    }
    // The cursor is reported only while the X pointer lies in the browser's window. Its arrival
    // there hovers the window's corner; the X server and the pipe reach the browser by different
    // ways, so this move could come first: it goes once more, after the arrival is surely handled,
    // unless a newer one did.
    const uint64_t serial = ++FMoveSerial;
    if (FCursorTracking && FCursor.BringPointerInto(FDisplay.MainWindowRect())) {
      After(kPointerArrivalMs, [this, event, mouseLeave, serial] {
        if (serial == FMoveSerial && FClient && !FClosing && !FLost)
          FConnection.Send("Input.dispatchMouseEvent", MouseMoveParams(event, mouseLeave), FSessionId);
      });
    }
    FConnection.Send("Input.dispatchMouseEvent", MouseMoveParams(event, mouseLeave), FSessionId);
  });
}

void TDevToolsEngine::SendMouseWheelEvent(const TCefMouseEvent& event, int deltaX, int deltaY) {
  PostForBrowser([this, event, deltaX, deltaY] {
    const auto popup = PopupInView();
    if (popup && Contains(*popup, event.x, event.y)) {
      if (deltaY == 0) return;
      const TCefPoint at = ViewToScreen(event.x, event.y);
      FDisplay.PointerMove(at.x, at.y);
      FPointerInPopup = true;
      const int button = deltaY > 0 ? 4 : 5;  // X wheel buttons: 4 up, 5 down
      // One notch is 120 units and each takes a press and a release: 300 gives 300 / 120 = 2
      // clicks of button 4, -240 gives two of button 5. A small delta such as 40 divides to 0 and
      // is raised to 1.
      for (int notches = std::max(1, std::abs(deltaY) / 120); notches > 0; --notches) {
        FDisplay.PointerButton(button, true);
        FDisplay.PointerButton(button, false);
      }
      return;
    }
    FConnection.Send("Input.dispatchMouseEvent", MouseWheelParams(event, deltaX, deltaY), FSessionId);
  });
}

void TDevToolsEngine::SendKeyEvent(const TCefKeyEvent& event) {
  PostForBrowser([this, event] {
    std::string text;
    if (event.kind == KEYEVENT_CHAR) {
      // A character event carries its character in windows_key_code when `character` is unset,
      // as the host's "KeyPress" and the window's character messages do.
      const char16_t unit = event.character ? event.character : static_cast<char16_t>(event.windows_key_code);
      // A character outside the basic plane comes as two UTF-16 units in separate events. When
      // Push returns nothing, no key event is sent for this unit.
      auto joined = FJoiner.Push(unit);
      if (!joined) return;
      text = std::move(*joined);
    }
    FConnection.Send("Input.dispatchKeyEvent", KeyEventParams(event, text), FSessionId);
  });
}

void TDevToolsEngine::SendFocusEvent(bool setFocus) {
  PostForBrowser([this, setFocus] {
    // The page has no X focus; emulated focus is what makes it (un)focused.
    FConnection.Send("Emulation.setFocusEmulationEnabled", {{"enabled", setFocus}}, FSessionId);
  });
}

void TDevToolsEngine::IMESetComposition(const std::string& text, const TCefCompositionUnderlineDynArray&,
                                        const TCefRange& replacementRange, const TCefRange& selectionRange) {
  // The protocol takes no clause underlines: the page draws its own composition underline.
  PostForBrowser([this, text, replacementRange, selectionRange] {
    FConnection.Send("Input.imeSetComposition", ImeSetCompositionParams(text, replacementRange, selectionRange),
                     FSessionId);
  });
}

void TDevToolsEngine::IMECommitText(const std::string& text, const TCefRange& replacementRange, int32_t) {
  PostForBrowser([this, text, replacementRange] {
    for (auto& [method, params] : ImeCommitCommands(text, replacementRange))
      FConnection.Send(method, params, FSessionId);
  });
}

void TDevToolsEngine::IMECancelComposition() {
  PostForBrowser([this] {
    auto [method, params] = ImeCancelCommand();
    FConnection.Send(method, params, FSessionId);
  });
}

void TDevToolsEngine::SetCursorTracking(bool track) {
  // Uses Post, not PostForBrowser, so a choice made before the browser is set up is kept rather
  // than dropped.
  Post([this, track] {
    if (FCursorTracking == track) return;
    FCursorTracking = track;
    // Away from the page again, so that no hover comes from the X pointer while nobody looks.
    if (!track && !FPointerInPopup && !FXButtonDown) FDisplay.ParkPointer();
  });
}

void TDevToolsEngine::Post(TTask task) {
  {
    // The task must be in the queue before the eventfd is written. The other way round, the engine
    // thread could wake, find nothing and sleep again with the task waiting.
    std::lock_guard lock(FTaskMutex);
    FTasks.push_back(std::move(task));
  }
  if (FWake >= 0) {
    // The eventfd adds up its writes, so several posts before the thread wakes cost one wake-up,
    // and RunTasks takes all their tasks together.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWake, &one, sizeof one);
  }
}

void TDevToolsEngine::PostForBrowser(TTask task) {
  if (!FStarted) return;
  // The state is checked when the task runs, not when it is posted, because the client can go in
  // between. Tasks keep their order, so calls made right after CreateBrowser run after
  // SetUpBrowser and find the client.
  Post([this, task = std::move(task)] {
    if (FClient && !FLost && !FClosing && !FBrowserEnded) task();
  });
}

// ---- engine thread ----

void TDevToolsEngine::Run() {
  // A write to a pipe whose reader is gone must fail with EPIPE, not end the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Discovery makes the browser announce its targets, and the first page among them leads to
  // Attach. Any reply, even an error, sets FAnswered, since it shows that the browser reads the
  // pipe.
  FConnection.Send("Target.setDiscoverTargets", {{"discover", true}}, {},
                   [this](const nlohmann::json&, const nlohmann::json*) {
                     FAnswered = true;
                     CheckReady();
                   });
  FTargets.EnableInterception();
  FTargets.SetWakeUp([this](int64_t ms) { After(static_cast<int>(ms), [this] { FTargets.Tick(SteadyNowMs()); }); });
  // Timers are not cancelled; this one looks at the flags when it fires and does nothing if the
  // engine became ready, was lost or is stopping.
  After(kReadyDeadlineMs, [this] {
    if (!FReady && !FLost && !FStopping) EngineLost("the browser did not get ready within 60 s");
  });
  // The timer below holds a reference to this local. That works because RunTimers is called from
  // this loop alone, so no timer runs after the variable is gone.
  bool menuRetryScheduled = false;

  while (!FExit) {
    RunTasks();
    if (FExit) break;
    if (!FLost && !FStopping) {
      FDisplay.Dispatch(*this);
      if (FDisplay.Broken()) {
        // A broken connection is often the first sign that the server died. Waiting up to 200 ms
        // for its exit lets the message give the exit status rather than just the broken link.
        const bool ended = FXvfb.Process().WaitExit(200);
        EngineLost(ended ? "the X server (Xvfb) " + FXvfb.Process().DescribeStatus()
                         : std::string("the connection to the X server broke"));
        continue;
      }
      if (FDisplay.HasStrayMenu() && !menuRetryScheduled) {
        menuRetryScheduled = true;
        After(kStrayMenuRetryMs, [this, &menuRetryScheduled] {
          menuRetryScheduled = false;
          FDisplay.CloseStrayMenus();
        });
      }
    }
    // Tasks, X handlers and timers may all have queued commands by now, so they are written before
    // the thread sleeps.
    FlushPipe();

    enum { kWake, kPipeIn, kPipeOut, kX, kBrowserPid, kXvfbPid, kCount };
    pollfd fds[kCount];
    // poll ignores entries with a negative descriptor and reports no events for them, so each
    // source keeps its fixed slot even when it is absent.
    for (auto& p : fds) p = {-1, 0, 0};
    fds[kWake] = {FWake, POLLIN, 0};
    if (FFromBrowser >= 0) fds[kPipeIn] = {FFromBrowser, POLLIN, 0};
    // Asked for only while bytes are left over: a pipe with room is writable all the time, and
    // poll would return at once in every round.
    if (FToBrowser >= 0 && FConnection.Writer().HasPending()) fds[kPipeOut] = {FToBrowser, POLLOUT, 0};
    const bool watching = !FLost && !FStopping;
    if (watching) fds[kX] = {FDisplay.Fd(), POLLIN, 0};
    if (watching && !FBrowserEnded) fds[kBrowserPid] = {FBrowser.PidFd(), POLLIN, 0};
    if (watching) fds[kXvfbPid] = {FXvfb.Process().PidFd(), POLLIN, 0};
    int timeout = PollTimeout();
    // Events already read from the X socket no longer make its descriptor readable, so poll must
    // not wait for them.
    if (watching && FDisplay.HasQueuedEvents()) timeout = 0;
    // The nearer deadline wins: with a timer due in 400 ms and a hold ending in 16 ms, poll waits
    // 16. Without timers the timeout is -1, and the hold is used as it is.
    if (const int hold = watching ? FDisplay.MillisecondsToHoldEnd() : -1; hold >= 0 && (timeout < 0 || hold < timeout))
      timeout = hold;
    const int ready = ::poll(fds, kCount, timeout);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "lanternview: engine poll failed: %d\n", errno);
      break;
    }
    if (ready > 0) {
      if (fds[kWake].revents) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(FWake, &count, sizeof count);
      }
      if (fds[kPipeIn].revents) ReadPipe();
      // The flags are read again because ReadPipe may just have ended the engine. The server comes
      // before the browser, so if both have exited the loss is put down to the server.
      if (fds[kXvfbPid].revents && !FLost && !FStopping) {
        FXvfb.Process().WaitExit(0);
        EngineLost("the X server (Xvfb) " + FXvfb.Process().DescribeStatus());
      }
      if (fds[kBrowserPid].revents && !FLost && !FStopping) OnBrowserEnded();
    }
    RunTimers();
  }
  // Must come before the lock: a pending cookie request's handler takes FStopMutex itself, and
  // calling it with the mutex held would lock it twice on one thread.
  FConnection.FailAll("the engine stopped");
  std::lock_guard lock(FStopMutex);
  FThreadDone = true;
  FStopCondition.notify_all();
}

void TDevToolsEngine::RunTasks() {
  std::vector<TTask> tasks;
  {
    std::lock_guard lock(FTaskMutex);
    // The queue is swapped out under the lock and run without it, so a task may call Post. What it
    // posts runs in the loop's next round.
    tasks.swap(FTasks);
  }
  for (auto& task : tasks) task();
}

void TDevToolsEngine::After(int milliseconds, TTask task) {
  // FTimers has no lock, so After is for the engine thread; other threads have to come through
  // Post.
  FTimers.emplace_back(SteadyNowMs() + milliseconds, std::move(task));
}

void TDevToolsEngine::RunTimers() {
  const int64_t now = SteadyNowMs();
  std::vector<TTask> due;
  for (auto it = FTimers.begin(); it != FTimers.end();) {
    if (it->first <= now) {
      // Due tasks are collected first and run after the loop, since a task may call After and
      // change FTimers in the middle of the walk. They run in the order they were added, not by
      // due time.
      due.push_back(std::move(it->second));
      it = FTimers.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& task : due) task();
}

int TDevToolsEngine::PollTimeout() const {
  if (FTimers.empty()) return -1;
  int64_t first = FTimers.front().first;
  for (const auto& timer : FTimers) first = std::min(first, timer.first);
  // Timers due in 250 and 1000 ms give 250. One that is 30 ms overdue gives -30, raised to 0,
  // because a negative timeout would make poll wait without end.
  return static_cast<int>(std::clamp<int64_t>(first - SteadyNowMs(), 0, 60000));
}

void TDevToolsEngine::ReadPipe() {
  char buffer[65536];
  // Bounded, so a chatty browser cannot starve the X side of the loop.
  for (int round = 0; round < 64 && FFromBrowser >= 0; ++round) {
    // One call takes at most 64 reads of 65536 bytes, 4 MiB; what remains makes the next poll
    // return at once. The descriptor is checked in each round because a handler run by Feed can
    // close it.
    const ssize_t n = ::read(FFromBrowser, buffer, sizeof buffer);
    if (n > 0) {
      FConnection.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    CloseFd(FFromBrowser);
    if (FStopping || FBrowserEnded || FLost) return;
    // The pipe closes a moment before the process is gone, so the exit gets up to 1000 ms to show.
    // That tells a browser that ended from one that runs on without its pipe.
    if (FBrowser.WaitEnded(kBrowserExitMs) || FClosing) {
      OnBrowserEnded();
    } else {
      EngineLost("the browser closed its DevTools pipe");
    }
    return;
  }
}

void TDevToolsEngine::FlushPipe() {
  if (FToBrowser < 0 || !FConnection.Writer().HasPending()) return;
  // A failed write means the browser is gone; its pidfd or the read side reports that.
  if (FConnection.Writer().WriteTo(FToBrowser) == TPipeWriter::TWriteResult::Failed) CloseFd(FToBrowser);
}

void TDevToolsEngine::OnEvent(const std::string& sessionId, const std::string& method,
                              const nlohmann::json& params) {
  // Paused requests and waiting targets are answered even while closing, or loading stalls.
  FTargets.SetClient(FClosing ? nullptr : FClient);
  FTargets.OnEvent(sessionId, method, params, SteadyNowMs());
  if (sessionId.empty()) {
    // The first page or app target is taken as the view. Attach stores its id before the reply
    // arrives, so further targets announced meanwhile are not attached here.
    if (method == "Target.targetCreated" && FTargetId.empty()) {
      const auto& info = params.value("targetInfo", nlohmann::json::object());
      const std::string type = info.value("type", "");
      if (type == "page" || type == "app") Attach(info.value("targetId", ""));
    }
    return;
  }
  if (!FTargets.IsFrameSession(sessionId) || !FClient || FClosing) return;
  if (method == "Console.messageAdded") {
    const auto& message = params.value("message", nlohmann::json::object());
    FClient->EngineConsoleMessage(ConsoleLevelSeverity(message.value("level", "log")), message.value("text", ""),
                                  message.value("url", ""), message.value("line", 0));
  } else if (method == "Runtime.exceptionThrown") {
    // Exception lines count from 0, so 41 is reported as 42; the console message's line above is
    // passed on as it comes.
    const auto& details = params.value("exceptionDetails", nlohmann::json::object());
    FClient->EngineConsoleMessage(LOGSEVERITY_ERROR, UncaughtExceptionText(details), details.value("url", ""),
                                  details.value("lineNumber", 0) + 1);
  } else if (method == "Runtime.bindingCalled") {
    if (const auto report = ImeBoundsFromBinding(params))
      FClient->EngineIMECompositionRangeChanged(report->Range, report->Bounds);
  }
}

void TDevToolsEngine::Attach(const std::string& targetId) {
  if (targetId.empty()) return;
  FTargetId = targetId;
  // With a flat session, the page's commands travel over the same pipe and are told apart by the
  // sessionId in this reply.
  FConnection.Send("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, {},
                   [this](const nlohmann::json& result, const nlohmann::json* error) {
                     if (error) {
                       if (!FStopping) EngineLost("cannot attach to the browser's page: " + error->dump());
                       return;
                     }
                     FSessionId = result.value("sessionId", "");
                     // Console.messageAdded (not Runtime.consoleAPICalled) carries the engine's own
                     // console line; Runtime is enabled for uncaught exceptions.
                     for (const char* domain : {"Page.enable", "Runtime.enable", "Console.enable"})
                       FConnection.Send(domain, nlohmann::json::object(), FSessionId);
                     for (auto& [method, params] : ImeReportingCommands()) FConnection.Send(method, params, FSessionId);
                     FTargets.PageAttached(FTargetId, FSessionId);
                     RestoreCookiesThenNavigate();
                   });
}

void TDevToolsEngine::RestoreCookiesThenNavigate() {
  // Captures nothing but this object, so the copy kept in the cookie reply's handler stays valid
  // after this method has returned.
  auto navigate = [this] {
    FConnection.Send("Page.navigate", {{"url", "about:blank"}}, FSessionId,
                     [this](const nlohmann::json&, const nlohmann::json*) {
                       FNavigated = true;
                       CheckReady();
                     });
  };
  std::string text;
  if (FSettings.PersistSessionCookies && ReadFileText(FSettings.Cache + kSessionCookiesFile, text)) {
    const auto cookies = nlohmann::json::parse(text, nullptr, false);
    // A file that is malformed, not an array or empty is skipped. Otherwise navigation waits for
    // the reply, so the cookies are in place first, and an error in that reply does not hold up
    // the start.
    if (cookies.is_array() && !cookies.empty()) {
      FConnection.Send("Storage.setCookies", {{"cookies", cookies}}, {},
                       [navigate](const nlohmann::json&, const nlohmann::json*) { navigate(); });
      return;
    }
  }
  navigate();
}

void TDevToolsEngine::CheckReady() {
  // The conditions come true in no fixed order, so each place that fulfils one of the last calls
  // this method. FReady is what lets CreateBrowser through.
  if (!FReady && !FLost && FAnswered && !FSessionId.empty() && FNavigated && FDisplay.HasMainWindow())
    FReady = true;
}

void TDevToolsEngine::SetUpBrowser(IEngineClient* client, TBrowserSettings settings) {
  // The engine may have been lost after CreateBrowser had returned true and before this task ran.
  if (FLost) return;
  FClient = client;
  ApplyViewSize();
  // The color is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 gives r 255,
  // g 0, b 0 and an alpha of 128 / 255, about 0.5.
  const uint32_t color = settings.BackgroundColor;
  FConnection.Send("Emulation.setDefaultBackgroundColorOverride",
                   {{"color",
                     {{"r", (color >> 16) & 0xFF},
                      {"g", (color >> 8) & 0xFF},
                      {"b", color & 0xFF},
                      {"a", static_cast<double>((color >> 24) & 0xFF) / 255.0}}}},
                   FSessionId);
  FConnection.Send("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, FSessionId,
                   [this](const nlohmann::json&, const nlohmann::json*) {
                     // Painting is armed by the reply to the last setup command, whether it
                     // succeeded or not, so a refusal does not leave the view blank for good.
                     FPaintArmed = true;
                     MaybeStartPainting();
                   });
}

void TDevToolsEngine::ApplyViewSize() {
  if (!FClient) return;
  const TCefRect view = FClient->EngineGetViewRect();
  // The client's size is logical and the X window's is in device pixels: 800 at a scale of 1.5
  // becomes 1200. The lower bound of 1 keeps an empty view from asking for a window without size.
  const int width = std::clamp(LogicalToDevice(view.width, FScale), 1, kMaxViewWidth);
  const int height = std::clamp(LogicalToDevice(view.height, FScale), 1, kMaxViewHeight);
  const TCefRect current = FDisplay.MainWindowRect();
  if (current.width == width && current.height == height) {
    // Same size: the caller still waits for the paint that follows a resize.
    FWantedSize.reset();
    FDisplay.Invalidate(TXSurface::Main);
    MaybeStartPainting();
    return;
  }
  FWantedSize = std::make_pair(width, height);
  // Ties the fallback to this request. A later resize raises the counter, and a window that did
  // change clears FWantedSize; in both cases the old timer does nothing.
  const uint64_t serial = ++FResizeSerial;
  // Window bounds are in the browser's own (logical) pixels.
  const int boundsWidth = std::max(1, DeviceToLogical(width, FScale));
  const int boundsHeight = std::max(1, DeviceToLogical(height, FScale));
  auto fallback = [this, serial] {
    // The window did not take the size (a minimum size, say): paint what there is.
    if (FResizeSerial != serial || !FWantedSize) return;
    FWantedSize.reset();
    FDisplay.Invalidate(TXSurface::Main);
    MaybeStartPainting();
  };
  WithWindowId([this, boundsWidth, boundsHeight, fallback](int windowId) {
    if (!windowId) {
      fallback();
      return;
    }
    FConnection.Send("Browser.setWindowBounds",
                     {{"windowId", windowId}, {"bounds", {{"width", boundsWidth}, {"height", boundsHeight}}}}, {},
                     [this, fallback](const nlohmann::json&, const nlohmann::json*) {
                       After(kResizeFallbackMs, fallback);
                     });
  });
}

void TDevToolsEngine::WithWindowId(std::function<void(int)> then) {
  // The id is asked for once and then reused, so `then` may run at once or after a reply. On
  // failure it gets 0, which is not kept, and the next call asks again.
  if (FWindowId) {
    then(FWindowId);
    return;
  }
  FConnection.Send("Browser.getWindowForTarget", {{"targetId", FTargetId}}, {},
                   [this, then](const nlohmann::json& result, const nlohmann::json* error) {
                     if (!error) FWindowId = result.value("windowId", 0);
                     then(FWindowId);
                   });
}

void TDevToolsEngine::MaybeStartPainting() {
  // Painting starts once, after the setup reply and when no resize is outstanding, so that the
  // first frame does not have the old size.
  if (FPainting || !FPaintArmed || FWantedSize) return;
  FPainting = true;
  FDisplay.StartPainting();
}

void TDevToolsEngine::SaveCookies(std::function<void()> done) {
  // Every way out calls `done`, because Shutdown waits for it: here at once, below with the reply,
  // or through FailAll if the browser ends first.
  if (!FSettings.PersistSessionCookies || FLost || FBrowserEnded || FToBrowser < 0) {
    done();
    return;
  }
  FConnection.Send("Storage.getCookies", nlohmann::json::object(), {},
                   [this, done](const nlohmann::json& result, const nlohmann::json* error) {
                     if (!error) {
                       const auto kept = SessionCookiesToKeep(result.value("cookies", nlohmann::json::array()));
                       std::string problem;
                       // Session cookies can grant access to accounts, so the file is readable by
                       // its owner alone. After an error reply it is left as it was.
                       if (!WriteFileAtomically(FSettings.Cache + kSessionCookiesFile, kept.dump(), 0600, problem))
                         std::fprintf(stderr, "lanternview: %s\n", problem.c_str());
                     }
                     done();
                   });
}

void TDevToolsEngine::OnBrowserEnded() {
  // The pidfd, the closed pipe and the closing timer can all report the same end; the first one
  // does the work.
  if (FBrowserEnded) return;
  FBrowserEnded = true;
  // The group first, while the unreaped leader still holds its id: renderers may linger.
  FBrowser.Kill();
  CloseFd(FToBrowser);
  CloseFd(FFromBrowser);
  FConnection.FailAll("the browser ended");
  // Comes after FailAll on purpose: a failed navigation still runs its handler, which calls
  // CheckReady and could set FReady again.
  FReady = false;
  if (FStopping) return;
  if (FClosing) {
    FBrowserExists = false;
    // FClient is cleared before the call, so tasks and events that follow find no client.
    if (IEngineClient* client = std::exchange(FClient, nullptr)) client->EngineBeforeClose();
    return;
  }
  std::string why = "the browser process " + FBrowser.DescribeStatus();
  // A browser that finds its profile in use exits soon after its start. Naming the other process
  // turns a bare exit status into something the user can act on.
  if (const int holder = ProfileLockHolder(FSettings.Cache); holder > 0 && holder != FBrowser.Pid())
    why += ": its profile folder " + FSettings.Cache + " is in use by another browser (process " +
           std::to_string(holder) + "), as when another lanternview runs from the same folder";
  EngineLost(why);
}

void TDevToolsEngine::EngineLost(const std::string& why) {
  if (FLost) return;
  // The flags are set before anything is stopped, so the handlers run by FailAll see a lost engine
  // and CheckReady cannot make it ready again. OnEngineLost comes last, at most once, on the
  // engine thread.
  FLost = true;
  FReady = false;
  FBrowserExists = false;
  StopChildren();
  FConnection.FailAll(why);
  if (OnEngineLost) OnEngineLost(why);
}

void TDevToolsEngine::StopChildren() {
  // Closing the command pipe makes the browser end its whole tree.
  CloseFd(FToBrowser);
  // The browser gets up to 1000 ms to leave by itself before it is killed, and the X server 500 ms
  // below; together they fit in the 2500 ms that Shutdown waits.
  if (FBrowser.Running()) FBrowser.WaitEnded(kBrowserExitMs);
  FBrowser.Kill();
  // Keeps later reports and timers from treating this exit as a new one.
  FBrowserEnded = true;
  CloseFd(FFromBrowser);
  // Our connections go before their server does: closing them afterwards would be an IO error.
  FCursor.Stop();
  FDisplay.Close();
  FXvfb.Process().Terminate(kXvfbExitMs);
}

std::optional<TCefRect> TDevToolsEngine::PopupInView() const {
  if (!FPopupScreen) return std::nullopt;
  const TCefRect main = FDisplay.MainWindowRect();
  // From screen to view: a list at screen x 110 over a window at x 10 is 100 device pixels in,
  // which is 50 in the view at a scale of 2.
  return DeviceToLogical(TCefRect{FPopupScreen->x - main.x, FPopupScreen->y - main.y, FPopupScreen->width,
                                  FPopupScreen->height},
                         FScale);
}

TCefPoint TDevToolsEngine::ViewToScreen(int x, int y) const {
  const TCefRect main = FDisplay.MainWindowRect();
  // The reverse of PopupInView: view x 50 at a scale of 2 in a window at x 10 gives 10 + 100 = 110
  // on the screen.
  return {main.x + LogicalToDevice(x, FScale), main.y + LogicalToDevice(y, FScale)};
}

void TDevToolsEngine::XMainWindowChanged(const TCefRect&) {
  // Any size change answers the resize we asked for (the browser may round a logical size).
  FWantedSize.reset();
  // The main window's arrival is one of the conditions for being ready, and it may be the last to
  // come true.
  CheckReady();
  MaybeStartPainting();
}

void TDevToolsEngine::XPopupShown(const TCefRect& screenRect) {
  // Kept even when the client is not told, because the mouse methods decide by it whether input
  // goes through X.
  FPopupScreen = screenRect;
  if (!FClient || !FPainting || FClosing) return;
  // The client hears of the list once, before its size; further calls for an open list send just
  // the new rectangle.
  if (!FPopupShown) {
    FPopupShown = true;
    FClient->EnginePopupShow(true);
  }
  if (const auto rect = PopupInView()) FClient->EnginePopupSize(*rect);
}

void TDevToolsEngine::XPopupHidden() {
  FPopupScreen.reset();
  // The list can close with the button still down. Releasing it here keeps the X server from
  // holding it, and the host's own release later goes by protocol.
  if (FXButtonDown) FDisplay.PointerButton(std::exchange(FXButtonDown, 0), false);
  if (FPointerInPopup) {
    FDisplay.ParkPointer();
    FPointerInPopup = false;
  }
  if (FPopupShown) {
    FPopupShown = false;
    if (FClient) FClient->EnginePopupShow(false);
  }
}

void TDevToolsEngine::XPaint(TXSurface surface, std::span<const TCefRect> dirty, const void* pixels, int width,
                             int height) {
  if (!FClient || FClosing) return;
  // Popup pixels are held back until the client has been told that the list is shown.
  if (surface == TXSurface::Popup && !FPopupShown) return;
  FClient->EnginePaint(surface == TXSurface::Main ? PET_VIEW : PET_POPUP, dirty, pixels, width, height);
}

}  // namespace lv
