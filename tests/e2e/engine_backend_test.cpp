// The real engine backend against the installed Chromium and Xvfb, through a client that records
// what the engine raises. Each test starts its own engine with a fresh profile folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/data_url.h"
#include "e2e/http_test_server.h"
#include "platform/cef/real/real_engine.h"

namespace lv {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Chromium's first start on a cold two-core machine is slow; these bound waits, not pace them.
constexpr auto kStartTimeout = 60s;
constexpr auto kEventTimeout = 20s;

// A copy of one paint. Rows follow each other without padding, four bytes to a pixel, so Pixels
// holds Width * Height * 4 bytes.
struct TPaint {
  TCefPaintElementType Kind = PET_VIEW;
  int Width = 0, Height = 0;
  std::vector<TCefRect> Dirty;
  std::vector<uint8_t> Pixels;

  // (red, green, blue) of one pixel.
  std::tuple<int, int, int> Rgb(int x, int y) const {
    // In a paint 734 wide, pixel (10, 2) starts at byte (2 * 734 + 10) * 4 = 5912. The coordinates
    // are not checked, so a caller has to ask for a point inside the paint.
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 4;
    // The bytes lie in the order blue, green, red, so they are turned round here.
    return {Pixels[at + 2], Pixels[at + 1], Pixels[at]};
  }
  // Looks at the three colour bytes and leaves the fourth out. A paint without pixels counts as
  // white.
  bool AllWhite() const {
    for (size_t i = 0; i + 3 < Pixels.size(); i += 4) {
      if (Pixels[i] != 255 || Pixels[i + 1] != 255 || Pixels[i + 2] != 255) return false;
    }
    return true;
  }
};

struct TConsoleLine {
  int Level = 0;
  std::string Text, Source;
  int Line = 0;
};

struct TLoadError {
  TCefFrameId Frame;
  int Code = 0;
  std::string Text, Url;
};

struct TPopup {
  std::string Url;
  TCefWindowOpenDisposition Disposition = WOD_UNKNOWN;
  bool UserGesture = false;
};

// Keeps what the engine raises for the test thread to look at. The lists only ever grow, so a
// count taken before an action marks where the entries that follow it begin; the tests rely on
// this to tell new paints and popups from old ones.
class TRecordingClient : public IEngineClient {
 public:
  void EnginePaint(TCefPaintElementType kind, std::span<const TCefRect> dirty, const void* buffer, int width,
                   int height) override {
    // The rectangles and pixels are copied before the call returns, so a kept paint does not
    // depend on the engine's buffer. The copying is done outside the lock, and only the move into
    // the list happens under it.
    TPaint paint{kind, width, height, {dirty.begin(), dirty.end()}, {}};
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    paint.Pixels.assign(bytes, bytes + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    Record([&] { FPaints.push_back(std::move(paint)); });
  }
  // Answers with the size that SetViewSize left, or 734 x 490 before the first such call.
  TCefRect EngineGetViewRect() override {
    std::lock_guard lock(FMutex);
    return FViewRect;
  }
  bool EngineGetScreenInfo(TCefScreenInfo&) override { return false; }
  void EnginePopupShow(bool show) override {
    Record([&] { FPopupShows.push_back(show); });
  }
  void EnginePopupSize(const TCefRect& rect) override {
    Record([&] { FPopupSizes.push_back(rect); });
  }
  // Tests compare the recorded level, source and line, not only the text, so all four are kept as
  // they come.
  bool EngineConsoleMessage(int level, const std::string& message, const std::string& source, int line) override {
    Record([&] { FConsole.push_back({level, message, source, line}); });
    return false;
  }
  void EngineBeforeClose() override {
    Record([&] { ++FBeforeClose; });
  }
  void EngineLoadError(const TCefFrameId& frame, int errorCode, const std::string& errorText,
                       const std::string& failedUrl) override {
    // The handler gets this local copy rather than a reference into FLoadErrors, which could move
    // when the list grows.
    const TLoadError error{frame, errorCode, errorText, failedUrl};
    Record([&] { FLoadErrors.push_back(error); });
    // Called after Record has given up the lock, so the handler may call the engine, and even this
    // client's own locking methods, without blocking on FMutex. It has to be set before the engine
    // starts, since nothing guards the member itself.
    if (OnLoadError) OnLoadError(error);
  }
  // Records the question and answers true for every window. The test of the ways to open one then
  // expects that the target's server sees no request from any of them.
  bool EngineBeforePopup(const std::string& targetUrl, TCefWindowOpenDisposition disposition,
                         bool userGesture) override {
    Record([&] { FPopups.push_back({targetUrl, disposition, userGesture}); });
    return true;
  }

  // Called on the engine thread after a load error was recorded.
  std::function<void(const TLoadError&)> OnLoadError;

  // Changes only what EngineGetViewRect will answer. The engine is not told, so a test calls
  // WasResized afterwards.
  void SetViewSize(int width, int height) {
    std::lock_guard lock(FMutex);
    FViewRect = {0, 0, width, height};
  }

  // Waits until `predicate` (called under the lock) holds.
  bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kEventTimeout) {
    // The mutex is not recursive, so a predicate must read the lists directly: calling
    // ConsoleCount, PaintCount or another wait from inside it would lock FMutex twice.
    std::unique_lock lock(FMutex);
    // The predicate is tried before any waiting, so something recorded earlier counts at once, and
    // once more when the time is up, which gives the result. Tests also use this to read the lists
    // under the lock, with a predicate that returns true straight away.
    return FChanged.wait_for(lock, timeout, predicate);
  }
  // Returns a copy of the earliest matching paint at index `from` or later, or nothing when the
  // time runs out. With the default of 0 a paint from long before the call matches too; a test
  // that wants a new one passes a PaintCount taken before its action.
  std::optional<TPaint> WaitForPaint(const std::function<bool(const TPaint&)>& predicate, size_t from = 0,
                                     std::chrono::milliseconds timeout = kEventTimeout) {
    std::optional<TPaint> found;
    WaitFor([&] {
      for (size_t i = from; i < FPaints.size(); ++i) {
        if (predicate(FPaints[i])) {
          // Copied while the lock is held, because the list may move its elements as soon as the
          // next paint comes in.
          found = FPaints[i];
          return true;
        }
      }
      return false;
    }, timeout);
    return found;
  }
  // Wants the whole text to be equal and searches from the first line ever recorded. A line that
  // was already there satisfies it, so a repeated text such as "ready" needs a count from before
  // the action instead.
  std::optional<TConsoleLine> WaitForConsole(const std::string& text,
                                             std::chrono::milliseconds timeout = kEventTimeout) {
    std::optional<TConsoleLine> found;
    WaitFor([&] {
      for (const auto& line : FConsole) {
        if (line.Text == text) {
          found = line;
          return true;
        }
      }
      return false;
    }, timeout);
    return found;
  }
  // Takes the lock itself, so it is for use outside WaitFor; inside a predicate the same count is
  // written out over FConsole.
  size_t ConsoleCount(const std::string& text) {
    std::lock_guard lock(FMutex);
    return static_cast<size_t>(
        std::count_if(FConsole.begin(), FConsole.end(), [&](const TConsoleLine& l) { return l.Text == text; }));
  }
  size_t PaintCount() {
    std::lock_guard lock(FMutex);
    return FPaints.size();
  }

  // Read under WaitFor's lock only.
  std::vector<TPaint> FPaints;
  std::vector<bool> FPopupShows;
  std::vector<TCefRect> FPopupSizes;
  std::vector<TConsoleLine> FConsole;
  std::vector<TLoadError> FLoadErrors;
  std::vector<TPopup> FPopups;
  int FBeforeClose = 0;

 private:
  // Every change to the lists goes through here. The waiters are woken after the lock is released,
  // so they can take it at once and try their predicates on the new state.
  template <class F>
  void Record(F change) {
    {
      std::lock_guard lock(FMutex);
      change();
    }
    FChanged.notify_all();
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  // The size of the view in tests that never call SetViewSize, and the one the first test expects
  // of the first paint.
  TCefRect FViewRect{0, 0, 734, 490};
};

// For conditions that no notification announces, such as the state of a process. The condition is
// tried at least once, and the deadline is looked at only between tries, so a condition that waits
// itself, as Ask does, can make the call last longer than `timeout`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (!condition()) {
    if (TClock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using e2e::DataUrl;

// What /proc tells about one process.
struct TProcInfo {
  // Group is the process group, by which the shutdown test finds what is left of the browser's
  // helpers.
  int Pid = 0, ParentPid = 0, Group = 0;
  char State = '?';
  std::string CommandLine;
};

// A snapshot, not a steady view: processes may start or end while the folder is being read, so
// callers that wait for a change ask again.
std::vector<TProcInfo> Processes() {
  std::vector<TProcInfo> result;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the folders named by a number are processes; /proc holds other entries as well.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // The process may have ended since its folder was listed. Its file then gives no line and it
    // is left out.
    if (!std::getline(stat, text)) continue;
    // The command name stands in parentheses and may hold spaces and parentheses itself, so the
    // last one closes it. From "42 (a) b) S 1 42" the rest is "S 1 42": state S, parent 1, group
    // 42.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    TProcInfo info;
    info.Pid = std::stoi(name);
    // Skips the parenthesis and the space after it, so that the state letter comes first.
    std::istringstream rest(text.substr(close + 2));
    rest >> info.State >> info.ParentPid >> info.Group;
    std::ifstream cmdline(entry.path() / "cmdline");
    // The arguments are separated by zero bytes. A delimiter that is not expected in them makes
    // getline read on through those, and through line breaks, to the end of the file.
    std::getline(cmdline, info.CommandLine, '\x01');
    std::replace(info.CommandLine.begin(), info.CommandLine.end(), '\0', ' ');
    result.push_back(info);
  }
  return result;
}

// A zombie counts as dead: it has ended and keeps its place in /proc only until its parent
// collects it.
bool Alive(int pid) {
  for (const auto& p : Processes()) {
    if (p.Pid == pid && p.State != 'Z') return true;
  }
  return false;
}


// A loopback HTTP server on port 0: "/set" sets a session cookie, every page logs "ready".
class TCookieServer {
 public:
  // Binding to port 0 lets the kernel choose a free one, which getsockname then tells. If a step
  // fails, the constructor returns without a thread and FPort stays 0.
  TCookieServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(FListen, 16) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    // Read before the thread starts, and not changed after that, so Url needs no lock.
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TCookieServer() {
    ::shutdown(FListen, SHUT_RDWR);  // ends the blocked accept
    // The thread is joined before the socket is closed, so Serve never calls accept on a
    // descriptor that is closed or has been given to something else. Without a started thread
    // there is nothing to join.
    if (FThread.joinable()) FThread.join();
    ::close(FListen);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }

 private:
  // Serves one connection at a time and closes each after its answer. The loop ends when accept
  // fails, which the destructor brings about.
  void Serve() {
    for (;;) {
      const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      ssize_t n;
      // The head of a request may come in several reads, so they are gathered until the blank line
      // that ends it. A client that closes early ends the loop as well.
      while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(client, buffer, sizeof buffer)) > 0)
        request.append(buffer, static_cast<size_t>(n));
      // The space after the path makes this the whole path: "GET /settings" would not match.
      const bool set = request.rfind("GET /set ", 0) == 0;
      const std::string body = "<script>console.log('ready')</script>";
      // The cookie has neither Expires nor Max-Age, which is what makes it a session cookie. The
      // no-store header keeps the browser from answering a later load out of its cache.
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n" +
                                   std::string(set ? "Set-Cookie: kept=yes; Path=/\r\n" : "") +
                                   "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   body;
      [[maybe_unused]] ssize_t written = ::write(client, response.data(), response.size());
      ::close(client);
    }
  }

  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
};

// Each test runs against one engine with its own temporary folder. SetUp only prepares the
// settings, so that a test can change them before StartBrowser. LoadPage, Ask and Click need the
// browser that StartBrowser made, and LoadPage and Ask listen to FClient, so they do not serve an
// engine with another client.
class EngineBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X letters, so this must be an array that can be
    // changed, not a pointer to a literal.
    char pattern[] = "/tmp/lv-engine-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FFolder = pattern;
    // The profile lies inside the test's folder, so TearDown removes it together with the log.
    FSettings.Cache = FFolder + "/profile";
    // A framework folder with neither binary: the Debian ones must be found.
    FSettings.FrameworkDirPath = FFolder;
    FSettings.LogFile = FFolder + "/engine.log";
    FSettings.LogSeverity = LOGSEVERITY_DEFAULT;
  }

  void TearDown() override {
    // The engine is stopped before its folder is removed, since its processes use the profile
    // there. Tests that shut it down themselves come here again, and a test that never made
    // FEngine leaves it null.
    if (FEngine) FEngine->Shutdown();
    // FClient is declared after FEngine and would be destroyed first. Letting go of the engine
    // here means it is gone while its client still exists.
    FEngine.reset();
    std::error_code ignored;
    // The form with an error code does not throw, so a file that cannot be removed does not fail
    // the test.
    std::filesystem::remove_all(FFolder, ignored);
  }

  // Starts the engine and retries CreateBrowser until the engine is ready; `beforeBrowser` runs
  // between the engine's start and the browser's creation.
  ::testing::AssertionResult StartBrowser(const std::function<void()>& beforeBrowser = {}) {
    // The order matters: OnEngineLost is set before Start so that an early loss is recorded too,
    // and the browser can be created only once the engine is ready. A result of success means that
    // the first paint of the view has arrived.
    FEngine = CreateRealEngine();
    FEngine->OnEngineLost = [this](const std::string& why) {
      // The reasons have a lock of their own, as the engine may report a loss while the test
      // thread is reading them.
      std::lock_guard lock(FLostMutex);
      FLostReasons.push_back(why);
    };
    std::string error;
    if (!FEngine->Start(FSettings, error)) return ::testing::AssertionFailure() << "Start: " << error;
    if (beforeBrowser) beforeBrowser();
    // CreateBrowser returns false while the engine is still starting, so it is called again every
    // 10 ms until it succeeds or a minute has passed.
    if (!WaitUntil([&] { return FEngine->CreateBrowser(&FClient, {}); }, kStartTimeout))
      return ::testing::AssertionFailure() << "the engine never got ready";
    if (!FEngine->BrowserExists()) return ::testing::AssertionFailure() << "no browser after CreateBrowser";
    if (!FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_VIEW; }, 0, kStartTimeout))
      return ::testing::AssertionFailure() << "no first paint";
    return ::testing::AssertionSuccess();
  }

  // Loads a page that logs "ready" once parsed, and waits for that.
  ::testing::AssertionResult LoadPage(const std::string& body) {
    // Earlier pages logged the same word, so the wait is for one more "ready" than there was
    // before this load.
    const size_t readyBefore = FClient.ConsoleCount("ready");
    // The script stands after `body`, so whatever scripts `body` holds inline have run before
    // "ready" is logged. There is no line break before `body`, which the test of console line
    // numbers counts on.
    FEngine->LoadURL(DataUrl("<!DOCTYPE html><html><body style='margin:0'>" + body +
                             "<script>console.log('ready')</script></body></html>"));
    if (!FClient.WaitFor([&] {
          // Counts by hand because ConsoleCount would lock the mutex that WaitFor already holds.
          return std::count_if(FClient.FConsole.begin(), FClient.FConsole.end(),
                               [](const TConsoleLine& l) { return l.Text == "ready"; }) >
                 static_cast<long>(readyBefore);
        }))
      return ::testing::AssertionFailure() << "the page did not load";
    return ::testing::AssertionSuccess();
  }

  // Runs `expression` in the page and returns what it logs (prefixed with a unique tag).
  std::optional<std::string> Ask(const std::string& expression) {
    // The number makes old answers to the same question useless for this one, and the colon keeps
    // "answer1:" from matching a line that begins with "answer10:".
    const std::string tag = "answer" + std::to_string(++FQuestions) + ":";
    // The parentheses keep the expression in one piece. Without them a comma inside it would split
    // it into a second argument of console.log.
    FEngine->ExecuteJavaScript("console.log('" + tag + "' + (" + expression + "))", "", 1);
    std::optional<std::string> answer;
    FClient.WaitFor([&] {
      for (const auto& line : FClient.FConsole) {
        if (line.Text.rfind(tag, 0) == 0) {
          answer = line.Text.substr(tag.size());
          return true;
        }
      }
      return false;
    });
    return answer;
  }

  // Sends the press and then the release at the same point, with a click count of 1. It does not
  // wait for the page, so the caller waits for an effect.
  void Click(int x, int y, TCefMouseButtonType button = MBT_LEFT, uint32_t modifiers = 0) {
    TCefMouseEvent event{x, y, modifiers};
    FEngine->SendMouseClickEvent(event, button, false, 1);
    FEngine->SendMouseClickEvent(event, button, true, 1);
  }

  // The browser's own process (its group leader) and our Xvfb, found through /proc.
  std::optional<TProcInfo> BrowserProcess() {
    for (const auto& p : Processes()) {
      if (p.ParentPid == ::getpid() && p.CommandLine.find("--user-data-dir=" + FSettings.Cache) != std::string::npos)
        return p;
    }
    return std::nullopt;
  }
  // Only direct children count, so an Xvfb that another program started is not taken for ours.
  std::optional<TProcInfo> XvfbProcess() {
    for (const auto& p : Processes()) {
      if (p.ParentPid == ::getpid() && p.CommandLine.find("Xvfb") != std::string::npos && p.State != 'Z') return p;
    }
    return std::nullopt;
  }

  std::string FFolder;
  TEngineSettings FSettings;
  std::unique_ptr<IEngineBackend> FEngine;
  TRecordingClient FClient;
  // Guards FLostReasons only.
  std::mutex FLostMutex;
  std::vector<std::string> FLostReasons;
  // Goes up with each Ask, so that no two questions of a test share a tag.
  int FQuestions = 0;
};

// StartBrowser has already waited for a paint, and the search from index 0 finds the earliest one
// again. It must cover the view as a single dirty rectangle.
TEST_F(EngineBackend, TheFirstPaintIsTheWhiteBlankViewAndPagesPaintAfterIt) {
  ASSERT_TRUE(StartBrowser());
  const auto first = FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_VIEW; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Width, 734);
  EXPECT_EQ(first->Height, 490);
  EXPECT_TRUE(first->AllWhite());
  ASSERT_EQ(first->Dirty.size(), 1u);
  EXPECT_EQ(first->Dirty[0], (TCefRect{0, 0, 734, 490}));

  FEngine->LoadURL(DataUrl("<body style='background:#ff0000'></body>"));
  // Waits for the colour at the middle rather than for the next paint, because white paints may
  // still come before the page is drawn.
  const auto red = FClient.WaitForPaint(
      [](const TPaint& p) { return p.Kind == PET_VIEW && p.Rgb(p.Width / 2, p.Height / 2) == std::tuple(255, 0, 0); });
  EXPECT_TRUE(red);

  // Nothing on the red page moves, so a full paint after this count is the answer to Invalidate.
  const size_t before = FClient.PaintCount();
  FEngine->Invalidate(PET_VIEW);
  const auto full = FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_VIEW; }, before);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->Dirty.size(), 1u);
  EXPECT_EQ(full->Dirty[0], (TCefRect{0, 0, 734, 490}));
}

TEST_F(EngineBackend, ConsoleCallsAndUncaughtErrorsComeOnceEachAsTheEnginesOwnLines) {
  ASSERT_TRUE(StartBrowser());
  FEngine->ExecuteJavaScript("console.log('hello')", "", 1);
  FEngine->ExecuteJavaScript("console.warn('a', 1, [2, 3]); console.error('bad')", "", 1);
  // JavaScript sees the two characters \n and makes a line break of them, so the message has two
  // lines. The console line expected below holds only the first.
  FEngine->ExecuteJavaScript("setTimeout(() => { throw new Error('boom\\nsecond line'); }, 0)", "", 1);
  FEngine->ExecuteJavaScript("undefinedFunction()", "http://example.test/script.js", 10);
  FEngine->ExecuteJavaScript("console.log('marker')", "", 1);
  // The timer's error may come after the marker, which is why it is waited for on its own before
  // anything is counted.
  ASSERT_TRUE(FClient.WaitForConsole("marker"));
  const auto error = FClient.WaitForConsole("Uncaught Error: boom");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Level, LOGSEVERITY_ERROR);

  EXPECT_EQ(FClient.ConsoleCount("hello"), 1u);
  // The arguments are joined with spaces and the array is turned into text as JavaScript does it:
  // 'a', 1 and [2, 3] give "a 1 2,3".
  const auto warning = FClient.WaitForConsole("a 1 2,3");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->Level, LOGSEVERITY_WARNING);
  EXPECT_EQ(FClient.WaitForConsole("bad")->Level, LOGSEVERITY_ERROR);
  EXPECT_EQ(FClient.WaitForConsole("hello")->Level, LOGSEVERITY_INFO);
  const auto thrown = FClient.WaitForConsole("Uncaught ReferenceError: undefinedFunction is not defined");
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->Source, "http://example.test/script.js");
  EXPECT_EQ(thrown->Line, 10);

  ASSERT_TRUE(LoadPage("<script>\nconsole.log('from the page');\n</script>"));
  const auto fromPage = FClient.WaitForConsole("from the page");
  ASSERT_TRUE(fromPage);
  EXPECT_EQ(fromPage->Line, 2);
  EXPECT_EQ(fromPage->Source.rfind("data:text/html,", 0), 0u);
}

TEST_F(EngineBackend, ResizingGivesAPaintOfTheNewSizeEvenWhenTheSizeDidNotChange) {
  ASSERT_TRUE(StartBrowser());
  FClient.SetViewSize(400, 300);
  // Taken before WasResized, so that a paint of the old size recorded earlier is not looked at.
  size_t before = FClient.PaintCount();
  FEngine->WasResized();
  EXPECT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Width == 400 && p.Height == 300; }, before));
  EXPECT_EQ(Ask("innerWidth + 'x' + innerHeight"), "400x300");

  // The size is the same as before, so the size alone could not show a new paint. Any paint after
  // the count is accepted and its size is checked afterwards.
  before = FClient.PaintCount();
  FEngine->WasResized();
  const auto again = FClient.WaitForPaint([](const TPaint&) { return true; }, before);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Width, 400);
  EXPECT_EQ(again->Height, 300);

  // Bigger than the screen allows: clamped to the largest view.
  FClient.SetViewSize(5000, 5000);
  before = FClient.PaintCount();
  FEngine->WasResized();
  EXPECT_TRUE(FClient.WaitForPaint(
      [](const TPaint& p) { return p.Width == kMaxViewWidth && p.Height == kMaxViewHeight; }, before));
}

TEST_F(EngineBackend, ASelectListOpensAsAPopupAndTakesAClickOnAnOption) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage(
      "<select id='s' style='position:absolute;left:20px;top:20px;width:200px;font-size:16px'"
      " onchange=\"console.log('changed to ' + this.value)\">"
      "<option>one</option><option>two</option><option>three</option></select>"));
  // The point lies inside the select element, which begins at (20, 20) and is 200 wide.
  Click(60, 30);
  // Showing the popup and telling its place are separate calls, so both must have come before the
  // list's rectangle can be read.
  ASSERT_TRUE(FClient.WaitFor([&] { return !FClient.FPopupShows.empty() && !FClient.FPopupSizes.empty(); }));
  TCefRect list;
  // The predicate is always true: this only reads the latest rectangle while the lock is held.
  FClient.WaitFor([&] {
    list = FClient.FPopupSizes.back();
    return true;
  });
  EXPECT_TRUE(FClient.FPopupShows.front());
  EXPECT_NEAR(list.x, 20, 2);
  EXPECT_GT(list.y, 20);
  EXPECT_GE(list.width, 200 - 2);
  // The popup comes as paints of its own kind, with the size of the list and not of the view.
  const auto popupPaint = FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_POPUP; });
  ASSERT_TRUE(popupPaint);
  EXPECT_EQ(popupPaint->Width, list.width);
  EXPECT_EQ(popupPaint->Height, list.height);

  // The second of three options lies in the list's middle.
  Click(list.x + list.width / 2, list.y + list.height / 2);
  // One entry for opening and one for closing, so at least two, and the last must be false.
  EXPECT_TRUE(FClient.WaitFor([&] { return FClient.FPopupShows.size() >= 2 && !FClient.FPopupShows.back(); }));
  EXPECT_TRUE(FClient.WaitForConsole("changed to two"));
  EXPECT_EQ(Ask("document.getElementById('s').value"), "two");
}

TEST_F(EngineBackend, KeysReachAnOpenSelectList) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage(
      "<select id='s' style='position:absolute;left:20px;top:20px;width:200px'"
      " onchange=\"console.log('changed to ' + this.value)\">"
      "<option>one</option><option>two</option><option>three</option></select>"));
  Click(60, 30);
  ASSERT_TRUE(FClient.WaitFor([&] { return !FClient.FPopupShows.empty(); }));
  // Sends a key as a press, an optional character and a release. A character of 0 leaves the
  // middle event out, as for an arrow key, which types nothing.
  auto press = [&](int virtualKey, char16_t character) {
    TCefKeyEvent key;
    key.kind = KEYEVENT_RAWKEYDOWN;
    key.windows_key_code = virtualKey;
    FEngine->SendKeyEvent(key);
    if (character) {
      key.kind = KEYEVENT_CHAR;
      key.character = key.unmodified_character = character;
      FEngine->SendKeyEvent(key);
    }
    key.kind = KEYEVENT_KEYUP;
    FEngine->SendKeyEvent(key);
  };
  press(0x28, 0);      // arrow down: "two"
  press(0x0D, u'\r');  // enter: choose it
  EXPECT_TRUE(FClient.WaitForConsole("changed to two"));
  EXPECT_TRUE(FClient.WaitFor([&] { return FClient.FPopupShows.size() >= 2 && !FClient.FPopupShows.back(); }));
}

TEST_F(EngineBackend, ClicksCarryTheirCountAndModifiers) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage(
      "<button style='position:absolute;left:0;top:0;width:200px;height:100px'"
      " onclick=\"console.log('click ' + event.detail + ' ' + event.shiftKey + ' ' + event.ctrlKey)\""
      " onauxclick=\"console.log('aux ' + event.button)\">b</button>"));
  Click(50, 50);
  EXPECT_TRUE(FClient.WaitForConsole("click 1 false false"));
  Click(50, 50, MBT_LEFT, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN);
  EXPECT_TRUE(FClient.WaitForConsole("click 1 true true"));
  // Browsers report a middle click through auxclick and not through click, with 1 as the button.
  Click(50, 50, MBT_MIDDLE);
  EXPECT_TRUE(FClient.WaitForConsole("aux 1"));
}

TEST_F(EngineBackend, TheWheelScrollsThePageDownForNegativeDeltas) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage("<div style='height:5000px'>tall</div>"));
  FEngine->SendMouseWheelEvent(TCefMouseEvent{100, 100, 0}, 0, -120);
  // The scroll takes effect some time after the event, so the position is asked for again and
  // again. A question without an answer counts as 0, which means not scrolled yet.
  EXPECT_TRUE(WaitUntil([&] { return std::stoi(Ask("scrollY").value_or("0")) > 0; }, kEventTimeout));
}

TEST_F(EngineBackend, TypedKeysChangeAFocusedTextField) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage("<input id='t'>"));
  // Input events and evaluations reach the page by different ways: the field must have the focus
  // before the first key, and the value is waited for rather than asked once.
  ASSERT_EQ(Ask("(document.getElementById('t').focus(), document.activeElement.id)"), "t");
  struct TKeyCase {
    TCefKeyEventType Down;
    char16_t Character;
    int VirtualKey;
  };
  // Both kinds of key down: neither may insert the character a second time.
  const TKeyCase cases[] = {{KEYEVENT_RAWKEYDOWN, u'a', 'A'}, {KEYEVENT_KEYDOWN, u'b', 'B'}, {KEYEVENT_RAWKEYDOWN, u'é', 0}};
  for (const auto& c : cases) {
    TCefKeyEvent key;
    key.kind = c.Down;
    key.windows_key_code = c.VirtualKey;
    // The key down carries the character as well as the character event after it. Typing twice
    // would give "aabbéé" where "abé" is expected.
    key.character = key.unmodified_character = c.Character;
    FEngine->SendKeyEvent(key);
    key.kind = KEYEVENT_CHAR;
    FEngine->SendKeyEvent(key);
    key.kind = KEYEVENT_KEYUP;
    FEngine->SendKeyEvent(key);
  }
  EXPECT_TRUE(WaitUntil([&] { return Ask("document.getElementById('t').value") == "abé"; }, kEventTimeout));

  TCefKeyEvent backspace;
  backspace.kind = KEYEVENT_RAWKEYDOWN;
  backspace.windows_key_code = 0x08;
  // No character event follows here: the key down alone has to delete the last letter, which
  // leaves "ab" of "abé".
  FEngine->SendKeyEvent(backspace);
  backspace.kind = KEYEVENT_KEYUP;
  FEngine->SendKeyEvent(backspace);
  EXPECT_TRUE(WaitUntil([&] { return Ask("document.getElementById('t').value") == "ab"; }, kEventTimeout));
}

TEST_F(EngineBackend, TheBrowsersContextMenuNeverReachesAFrame) {
  ASSERT_TRUE(StartBrowser());
  // A corner that keeps painting turns blue 60 animation frames after the right-click: the menu
  // opens, is closed and its place repainted well within that, and frames keep coming meanwhile.
  ASSERT_TRUE(LoadPage(
      "<div id='c' style='position:absolute;left:0;top:0;width:40px;height:40px'></div><script>"
      "let after = -1, n = 0; addEventListener('contextmenu', () => { after = 0; });"
      "(function tick() { if (after >= 0) ++after; ++n;"
      " c.style.background = after >= 60 ? 'rgb(0,0,255)' : n % 2 ? 'rgb(255,0,0)' : 'rgb(0,255,0)';"
      " requestAnimationFrame(tick); })();</script>"));
  const size_t before = FClient.PaintCount();
  // The click is away from the corner that changes colour, so the point checked below, (400, 300),
  // stays white unless something is drawn over the page.
  Click(300, 200, MBT_RIGHT);
  ASSERT_TRUE(FClient.WaitForPaint(
      [](const TPaint& p) { return p.Kind == PET_VIEW && p.Rgb(10, 10) == std::tuple(0, 0, 255); }, before));
  // The blue corner marks the end of the watched time. Every paint since the click is then checked
  // under the lock, so a menu that showed in just one of them is found.
  FClient.WaitFor([&] {
    // The menu sits right of and below the click.
    for (size_t i = before; i < FClient.FPaints.size(); ++i) {
      EXPECT_EQ(FClient.FPaints[i].Rgb(400, 300), std::tuple(255, 255, 255)) << "paint " << i;
    }
    EXPECT_TRUE(FClient.FPopupShows.empty());
    return true;
  });
}

TEST_F(EngineBackend, ShutdownLeavesNoEngineProcessBehind) {
  ASSERT_TRUE(StartBrowser());
  // Both processes are looked up while they run, since their ids are needed after they have gone.
  const auto browser = BrowserProcess();
  const auto xvfb = XvfbProcess();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(xvfb);
  // The browser leads a process group under its own id. The loop below depends on that to find
  // helpers that outlive it, whoever their parent is by then.
  EXPECT_EQ(browser->Group, browser->Pid);

  const auto started = TClock::now();
  FEngine->Shutdown();
  EXPECT_LT(TClock::now() - started, 4s);
  // Zombies are left out: the browser's own children are reparented to init, which reaps them.
  for (const auto& p : Processes()) {
    if (p.State == 'Z') continue;
    EXPECT_NE(p.Group, browser->Pid) << "left in the browser's group: " << p.Pid << " (" << p.State << ", parent " << p.ParentPid
                                   << ") " << p.CommandLine;
  }
  EXPECT_FALSE(Alive(xvfb->Pid));
  EXPECT_FALSE(FEngine->BrowserExists());
  FEngine->Shutdown();  // twice is harmless
}

TEST_F(EngineBackend, ABrowserKilledUnderUsIsReportedOnceAndTakesXvfbWithIt) {
  ASSERT_TRUE(StartBrowser());
  const auto browser = BrowserProcess();
  const auto xvfb = XvfbProcess();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(xvfb);
  // Kills the browser process alone and not its group, so the engine itself has to notice the loss
  // and clear up the rest.
  ASSERT_EQ(::kill(browser->Pid, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(FLostMutex);
    return !FLostReasons.empty();
  }, kEventTimeout));
  // Checked before Shutdown is called, so it is the loss of the browser that ends Xvfb and not the
  // orderly stop.
  EXPECT_TRUE(WaitUntil([&] { return !Alive(xvfb->Pid); }, 5s));
  // Stopping after the loss must not add a second reason, and so the number of reasons is checked
  // only after this call.
  FEngine->Shutdown();
  std::lock_guard lock(FLostMutex);
  ASSERT_EQ(FLostReasons.size(), 1u);
  // SIGKILL is signal 9, and the reason must name it.
  EXPECT_NE(FLostReasons[0].find("signal 9"), std::string::npos) << FLostReasons[0];
}

TEST_F(EngineBackend, ASecondEngineOnAProfileInUseSaysSoAndTheFirstGoesOn) {
  // Two lanternviews run from one folder share its profile; the browser allows one per profile.
  ASSERT_TRUE(StartBrowser());
  // Looked up before the second engine starts, because a browser of that one would be given the
  // same profile and could match too.
  const auto first = BrowserProcess();
  ASSERT_TRUE(first);
  auto second = CreateRealEngine();
  std::mutex mutex;
  std::string why;
  second->OnEngineLost = [&](const std::string& reason) {
    std::lock_guard lock(mutex);
    why = reason;
  };
  std::string error;
  // Start succeeds here. That the profile is taken shows only once the browser runs, and it comes
  // through OnEngineLost rather than through `error`.
  ASSERT_TRUE(second->Start(FSettings, error)) << error;
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !why.empty();
  }, kStartTimeout));
  second->Shutdown();
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(why.find("profile folder " + FSettings.Cache + " is in use by another browser (process " +
                       std::to_string(first->Pid) + ")"),
              std::string::npos)
        << why;
  }
  // A page that still loads shows that neither the failed start nor the Shutdown of the second
  // engine touched the first.
  EXPECT_TRUE(LoadPage("<p>still here</p>"));
}

TEST_F(EngineBackend, ADialogNeverStopsThePage) {
  ASSERT_TRUE(StartBrowser());
  // Each log line comes after a call that would block while its dialog is open, so its arrival
  // shows that the call returned. The values are those of a dismissed dialog: false for confirm
  // and null for prompt.
  ASSERT_TRUE(LoadPage("<script>alert('a'); console.log('after alert');"
                       "console.log('confirm ' + confirm('c')); console.log('prompt ' + prompt('p', 'x'));"
                       "</script><iframe srcdoc=\"<script>alert('in a frame'); console.log('after the alert in a frame')"
                       "</script>\"></iframe>"));
  EXPECT_TRUE(FClient.WaitForConsole("after alert"));
  EXPECT_TRUE(FClient.WaitForConsole("confirm false"));
  EXPECT_TRUE(FClient.WaitForConsole("prompt null"));
  EXPECT_TRUE(FClient.WaitForConsole("after the alert in a frame"));
  // A page that asks before it is left is left all the same.
  ASSERT_TRUE(LoadPage("<script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                       "</script><input id=i>"));
  Click(10, 10);  // the question is asked only of a page the user has touched
  // The new page can log "ready" only if the old one was really left.
  EXPECT_TRUE(LoadPage("<p>left</p>"));
}

TEST_F(EngineBackend, StartNamesThePathsItLookedAtWhenABinaryIsMissing) {
  // The binary is sought in the framework folder of the settings, which is the test's empty
  // folder, and then at the path given here. The message must name both.
  auto engine = CreateRealEngine(TEngineSearchPaths{FFolder + "/no-such-chromium", "/usr/bin/Xvfb"});
  std::string error;
  EXPECT_FALSE(engine->Start(FSettings, error));
  EXPECT_NE(error.find("no Chromium at " + FFolder + "/chromium or " + FFolder + "/no-such-chromium"),
            std::string::npos)
      << error;

  // The Chromium path is a real one this time, so that the search gets past Chromium and fails at
  // Xvfb.
  engine = CreateRealEngine(TEngineSearchPaths{"/usr/lib/chromium/chromium", FFolder + "/no-such-xvfb"});
  EXPECT_FALSE(engine->Start(FSettings, error));
  EXPECT_NE(error.find("no Xvfb at " + FFolder + "/Xvfb or " + FFolder + "/no-such-xvfb"), std::string::npos)
      << error;
  // An engine whose Start failed must refuse to make a browser.
  EXPECT_FALSE(engine->CreateBrowser(&FClient, {}));
}


TEST_F(EngineBackend, SessionCookiesAreKeptAcrossARestartWhenAskedTo) {
  TCookieServer server;
  // Set before StartBrowser, which hands the settings to Start.
  FSettings.PersistSessionCookies = true;
  ASSERT_TRUE(StartBrowser());
  const size_t ready = FClient.ConsoleCount("ready");
  FEngine->LoadURL(server.Url("/set"));
  ASSERT_TRUE(FClient.WaitFor([&] {
    return std::count_if(FClient.FConsole.begin(), FClient.FConsole.end(),
                         [](const TConsoleLine& l) { return l.Text == "ready"; }) > static_cast<long>(ready);
  }));
  // Makes sure the cookie was stored at all before the restart is tested.
  ASSERT_EQ(Ask("document.cookie"), "kept=yes");
  // The file is looked at after the shutdown, when the first engine has finished with the profile.
  FEngine->Shutdown();
  const std::string file = FSettings.Cache + "/session-cookies.json";
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Readable and writable by the owner alone, since cookies can stand for a login. The mask leaves
  // out the bits that tell the file type.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second engine on the same profile: the profile alone would have lost the cookie.
  FEngine.reset();
  // A client of its own, so that the "ready" lines of the first run cannot satisfy the waits of
  // the second.
  TRecordingClient secondClient;
  FEngine = CreateRealEngine();
  std::string error;
  ASSERT_TRUE(FEngine->Start(FSettings, error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return FEngine->CreateBrowser(&secondClient, {}); }, kStartTimeout));
  // This path sets no cookie, so the one the page sees must have come through the restart.
  FEngine->LoadURL(server.Url("/get"));
  ASSERT_TRUE(secondClient.WaitForConsole("ready"));
  // Ask reads FClient, which this engine does not use, so the question is logged and waited for by
  // hand.
  FEngine->ExecuteJavaScript("console.log('cookie:' + document.cookie)", "", 1);
  EXPECT_TRUE(secondClient.WaitForConsole("cookie:kept=yes"));
  // secondClient goes out of scope before TearDown runs, so the engine is stopped here while its
  // client still exists.
  FEngine->Shutdown();
}

// --- navigation policies ---

e2e::THttpResponse Html(std::string body) { return {200, "text/html; charset=utf-8", std::move(body), {}}; }

// A loopback port with nothing listening on it.
int RefusedPort(const std::string& address) { return e2e::THttpTestServer(address).Port(); }

// Compares the route only, so a test can wait for a request to a page without caring about its
// other parts.
bool HasRoute(const std::vector<e2e::THttpRequest>& requests, const std::string& route) {
  return std::any_of(requests.begin(), requests.end(), [&](const e2e::THttpRequest& r) { return r.Route() == route; });
}

TEST_F(EngineBackend, EveryWayOfOpeningAWindowIsAskedAboutWithItsDispositionAndRequestsNothing) {
  // Two loopback addresses make two sites, so every connection the second server counts was made
  // for a target and not for the page.
  e2e::THttpTestServer site("127.0.0.1"), target("127.0.0.2");
  // Gives each element a green box 30 pixels high. The boxes start at 0, 40, 80, 120 and 160, so
  // the clicks at 15, 55, 95, 135 and 175 hit their middles.
  const auto box = [](int top) {
    return "position:absolute;left:0;top:" + std::to_string(top) +
           "px;width:200px;height:30px;margin:0;padding:0;border:0;display:block;background:rgb(0,255,0)";
  };
  const std::string to = target.Origin();
  site.Serve("/", Html("<body style='margin:0'>"
                       "<a href='" + to + "/link' target='_blank' style='" + box(0) + "'></a>"
                       "<form action='" + to + "/form' target='_blank'><button style='" + box(40) + "'></button></form>"
                       "<button onclick=\"window.open('" + to + "/open')\" style='" + box(80) + "'></button>"
                       "<button onclick=\"window.open('" + to + "/popup', '', 'width=300,height=200')\" style='" +
                       box(120) + "'></button>"
                       "<a href='" + to + "/plain' style='" + box(160) + "'></a>"
                       "<script>addEventListener('click', e => console.log('click ' + e.clientY));"
                       "addEventListener('auxclick', e => console.log('click ' + e.clientY));"
                       "console.log('ready')</script></body>"));
  // The one path of the target that is meant to be requested, by the fetch at the end.
  target.Serve("/after", e2e::THttpResponse{200, "text/plain", "after", {}});
  ASSERT_TRUE(StartBrowser());
  FEngine->LoadURL(site.Url("/"));
  ASSERT_TRUE(FClient.WaitForConsole("ready"));
  // Input reaches a page only once it has been painted.
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Rgb(100, 175) == std::tuple(0, 255, 0); }));
  // Paints from here on show the finished page, so they may hold only its two colours.
  const size_t firstPaint = FClient.PaintCount();

  struct TCase {
    const char* Name;
    int Y;
    TCefMouseButtonType Button;
    uint32_t Flags;
    const char* Path;
    TCefWindowOpenDisposition Disposition;
    // A window.open without a user gesture just before: the browser's blocker stops it, and it
    // must not be taken for the window the click opens.
    bool BlockedOpenBefore = false;
  };
  // The form has no fields, and sending it by GET still adds the question mark, which is why its
  // path is "/form?".
  const TCase cases[] = {
      {"a link with target _blank", 15, MBT_LEFT, 0, "/link", WOD_NEW_FOREGROUND_TAB, true},
      {"a form with target _blank", 55, MBT_LEFT, 0, "/form?", WOD_NEW_FOREGROUND_TAB},
      {"window.open in a click", 95, MBT_LEFT, 0, "/open", WOD_NEW_FOREGROUND_TAB},
      {"window.open of a popup in a click", 135, MBT_LEFT, 0, "/popup", WOD_NEW_POPUP},
      {"a middle-click on a link", 175, MBT_MIDDLE, 0, "/plain", WOD_NEW_BACKGROUND_TAB, true},
      {"a control-click on a link", 175, MBT_LEFT, EVENTFLAG_CONTROL_DOWN, "/plain", WOD_NEW_BACKGROUND_TAB},
      {"a shift-click on a link", 175, MBT_LEFT, EVENTFLAG_SHIFT_DOWN, "/plain", WOD_NEW_WINDOW},
      {"a control-shift-click on a link", 175, MBT_LEFT, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN, "/plain",
       WOD_NEW_FOREGROUND_TAB},
      {"a shift-click on a link with target _blank", 15, MBT_LEFT, EVENTFLAG_SHIFT_DOWN, "/link", WOD_NEW_WINDOW},
  };
  size_t asked = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string clickLine = "click " + std::to_string(c.Y);
    // Several cases click at the same height, four of them at 175, so the page's line for this
    // click is told from older ones by its count.
    const size_t clicks = FClient.ConsoleCount(clickLine);
    if (c.BlockedOpenBefore) {
      // Called from a script and not from a click, so the browser blocks it and window.open gives
      // null. It must leave no entry in FPopups, or the count below would be one too high.
      ASSERT_EQ(Ask("window.open('" + to + "/script') === null"), "true");
    }
    Click(100, c.Y, c.Button, c.Flags);
    ASSERT_TRUE(FClient.WaitFor([&] { return FClient.FPopups.size() > asked; })) << "not asked about";
    FClient.WaitFor([&] {
      // The wait before this ended as soon as there was an entry; here it must be exactly one more
      // than before the click.
      EXPECT_EQ(FClient.FPopups.size(), asked + 1);
      const TPopup& popup = FClient.FPopups[asked];
      EXPECT_EQ(popup.Url, to + c.Path);
      EXPECT_EQ(popup.Disposition, c.Disposition);
      EXPECT_TRUE(popup.UserGesture);
      return true;
    });
    asked = FClient.FPopups.size();
    // The page still sees its own click.
    EXPECT_TRUE(FClient.WaitFor([&] {
      return std::count_if(FClient.FConsole.begin(), FClient.FConsole.end(),
                           [&](const TConsoleLine& l) { return l.Text == clickLine; }) > static_cast<long>(clicks);
    }));
  }
  // A request the page makes afterwards shows that whatever was asked for before it has come.
  FEngine->ExecuteJavaScript("fetch('" + to + "/after', {mode: 'no-cors'})", "", 1);
  ASSERT_TRUE(target.WaitFor([](const auto& r) { return HasRoute(r, "/after"); }, kEventTimeout));
  std::vector<std::string> paths;
  for (const auto& request : target.Requests()) paths.push_back(request.Path);
  EXPECT_EQ(paths, std::vector<std::string>{"/after"});
  // Counts connections and not only requests, so even one opened in advance and never used would
  // show.
  EXPECT_EQ(target.Connections(), 1u) << "a connection was opened for a target";
  // None of the clicks may have taken the page itself to a target.
  EXPECT_EQ(Ask("location.href"), site.Url("/"));
  FClient.WaitFor([&] {
    EXPECT_EQ(FClient.FPopups.size(), std::size(cases));
    // The new windows lived on the engine's screen for a moment; none of them in a frame.
    for (size_t i = firstPaint; i < FClient.FPaints.size(); ++i) {
      const TPaint& paint = FClient.FPaints[i];
      size_t foreign = 0;
      for (int y = 0; y < paint.Height; ++y)
        for (int x = 0; x < paint.Width; ++x) {
          const auto rgb = paint.Rgb(x, y);
          // Adds 1 for each pixel that is neither the white of the page nor the green of the
          // boxes.
          foreign += rgb != std::tuple(255, 255, 255) && rgb != std::tuple(0, 255, 0);
        }
      EXPECT_EQ(foreign, 0u) << "paint " << i << " holds pixels that are not the page's";
    }
    return true;
  });
}

TEST_F(EngineBackend, ALoadErrorNamesItsFrameAndCodeAndAPageLoadedIntoThatFrameReplacesOnlyIt) {
  e2e::THttpTestServer site("127.0.0.1");
  // The client answers every error as the window does: a page of its own in the failing frame,
  // here one that says where it landed.
  FClient.OnLoadError = [this](const TLoadError& error) {
    // -3 is the code of a navigation that was given up for a newer one. It gets no error page,
    // which would otherwise replace the page that took over.
    if (error.Code == -3) return;
    FEngine->LoadString("<script>console.log('error page in ' + (top === self ? 'main' : 'sub') + ' frame: " +
                            error.Text + " " + std::to_string(error.Code) + "')</script>",
                        error.Frame);
  };
  ASSERT_TRUE(StartBrowser());

  // Neither address gives a page: the first is refused by the system, while the browser itself
  // rejects the second for its port number.
  struct TCase {
    std::string Url;
    int Code;
    std::string Text;
  };
  const TCase cases[] = {
      {"http://127.0.0.1:" + std::to_string(RefusedPort("127.0.0.1")) + "/refused", -102, "ERR_CONNECTION_REFUSED"},
      {"http://127.0.0.1:1/unsafe", -312, "ERR_UNSAFE_PORT"},
  };
  TCefFrameId mainFrame;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    const size_t errors = FClient.FLoadErrors.size();
    FEngine->LoadURL(c.Url);
    ASSERT_TRUE(FClient.WaitForConsole("error page in main frame: " + c.Text + " " + std::to_string(c.Code)));
    FClient.WaitFor([&] {
      EXPECT_EQ(FClient.FLoadErrors.size(), errors + 1);
      const TLoadError& error = FClient.FLoadErrors.back();
      EXPECT_EQ(error.Url, c.Url);
      EXPECT_EQ(error.Code, c.Code);
      EXPECT_FALSE(error.Frame.empty());
      // The first round has nothing to compare with and only remembers the frame. The second must
      // name the same one, since both failures are in the main frame.
      if (!mainFrame.empty()) {
        EXPECT_EQ(error.Frame, mainFrame);
      }
      mainFrame = error.Frame;
      return true;
    });
  }

  // Frames that fail on the page's own site and, out of process, on another.
  const std::string sameSite = "http://127.0.0.1:" + std::to_string(RefusedPort("127.0.0.1")) + "/gone";
  const std::string otherSite = "http://127.0.0.2:" + std::to_string(RefusedPort("127.0.0.2")) + "/gone";
  site.Serve("/frames", Html("<body data-marker='still here'><iframe src='" + sameSite + "'></iframe><iframe src='" +
                             otherSite + "'></iframe></body>"));
  const size_t errors = FClient.FLoadErrors.size();
  FEngine->LoadURL(site.Url("/frames"));
  ASSERT_TRUE(FClient.WaitFor([&] {
    return std::count_if(FClient.FConsole.begin(), FClient.FConsole.end(), [](const TConsoleLine& l) {
             return l.Text == "error page in sub frame: ERR_CONNECTION_REFUSED -102";
           }) == 2;
  }));
  FClient.WaitFor([&] {
    EXPECT_EQ(FClient.FLoadErrors.size(), errors + 2);
    // The two frames may fail in either order, so sets are compared. Two different ids also show
    // that the errors were not put down to one frame.
    std::set<std::string> urls, frames;
    for (size_t i = errors; i < FClient.FLoadErrors.size(); ++i) {
      urls.insert(FClient.FLoadErrors[i].Url);
      frames.insert(FClient.FLoadErrors[i].Frame);
    }
    EXPECT_EQ(urls, (std::set<std::string>{sameSite, otherSite}));
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames.count(mainFrame));
    return true;
  });
  // The marker and the address belong to the outer page, so both error pages went into their own
  // frames and left it alone.
  EXPECT_EQ(Ask("document.body.dataset.marker + ' ' + location.href"), "still here " + site.Url("/frames"));

  // A frame that is gone: nothing happens.
  FEngine->LoadString("<script>console.log('loaded into nothing')</script>", "no-such-frame");
  // The answer comes after the engine was given the string for the unknown frame, so the count
  // that follows is not taken too early.
  EXPECT_EQ(Ask("document.body.dataset.marker"), "still here");
  EXPECT_EQ(FClient.ConsoleCount("loaded into nothing"), 0u);
}

TEST_F(EngineBackend, ANavigationReplacedByANewerOneIsReportedAsAborted) {
  e2e::THttpTestServer site("127.0.0.1");
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // Holds the answer back until the test lets it go, so the navigation is still under way when the
  // next one replaces it. The time limit keeps a failing test from blocking the server for good.
  site.Serve("/slow", [&](const e2e::THttpRequest&) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, kEventTimeout, [&] { return release; });
    return Html("slow");
  });
  ASSERT_TRUE(StartBrowser());
  FEngine->LoadURL(site.Url("/slow"));
  // The request must have arrived first; otherwise the new load could come before the old
  // navigation had reached the network.
  ASSERT_TRUE(site.WaitFor([](const auto& r) { return HasRoute(r, "/slow"); }, kEventTimeout));
  ASSERT_TRUE(LoadPage("newer"));
  EXPECT_TRUE(FClient.WaitFor([&] { return !FClient.FLoadErrors.empty(); }));
  {
    std::lock_guard lock(mutex);
    // Set under the same mutex that the handler waits with, so the handler cannot miss the change
    // between its test and its sleep.
    release = true;
  }
  released.notify_all();
  FClient.WaitFor([&] {
    // One error in all: the older navigation is reported and the page that replaced it is not.
    EXPECT_EQ(FClient.FLoadErrors.size(), 1u);
    if (!FClient.FLoadErrors.empty()) {
      EXPECT_EQ(FClient.FLoadErrors[0].Code, -3);
      EXPECT_EQ(FClient.FLoadErrors[0].Url, site.Url("/slow"));
    }
    return true;
  });
}

TEST_F(EngineBackend, HeadersSetBeforeTheBrowserExistsReachItsFirstRequest) {
  e2e::THttpTestServer site("127.0.0.1");
  site.Serve("/", Html("<script>console.log('ready')</script>"));
  // The second name holds a space, which no HTTP header name may. It stands there to show that
  // such an entry does not keep the good one from being sent.
  ASSERT_TRUE(StartBrowser([this] { FEngine->SetExtraHeaders({{"X-Early", "1"}, {"bad name", "x"}}); }));
  FEngine->LoadURL(site.Url("/"));
  ASSERT_TRUE(FClient.WaitForConsole("ready"));
  const auto requests = site.Requests();
  ASSERT_FALSE(requests.empty());
  // The first request of all is checked, so a header that began only with a later request would
  // fail.
  EXPECT_EQ(requests.front().Route(), "/");
  EXPECT_EQ(requests.front().Header("X-Early"), "1");
}

TEST_F(EngineBackend, ATooltipNeverReachesAFrame) {
  ASSERT_TRUE(StartBrowser());
  // With the X pointer in the browser's window, as for a shown view, the browser shows tooltips.
  FEngine->SetCursorTracking(true);
  // The corner turns blue 90 animation frames after the mouse came over the titled area: well
  // past the delay after which a tooltip shows, with frames coming all the while.
  ASSERT_TRUE(LoadPage(
      "<div title='a tooltip that must not show' style='position:absolute;left:0;top:0;width:400px;height:300px;"
      "background:rgb(0,255,0)'></div><div id='c' style='position:absolute;left:500px;top:0;width:40px;height:40px'>"
      "</div><script>let after = -1, n = 0; addEventListener('mousemove', () => { if (after < 0) after = 0; });"
      "(function tick() { if (after >= 0) ++after; ++n;"
      " c.style.background = after >= 90 ? 'rgb(0,0,255)' : n % 2 ? 'rgb(255,0,0)' : 'rgb(255,255,0)';"
      " requestAnimationFrame(tick); })();</script>"));
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Rgb(200, 150) == std::tuple(0, 255, 0); }));
  const size_t before = FClient.PaintCount();
  // Ten moves from x = 100 to 145, all inside the titled area. The page starts to count at the
  // first one it sees.
  for (int step = 0; step < 10; ++step) FEngine->SendMouseMoveEvent(TCefMouseEvent{100 + step * 5, 100, 0}, false);
  ASSERT_TRUE(FClient.WaitForPaint([](const TPaint& p) { return p.Rgb(510, 10) == std::tuple(0, 0, 255); }, before));
  FClient.WaitFor([&] {
    for (size_t i = before; i < FClient.FPaints.size(); ++i) {
      const TPaint& paint = FClient.FPaints[i];
      size_t other = 0;
      // Only the titled area of 400 x 300 is compared. The corner that changes colour begins at x
      // = 500, so its flicker is not counted as a tooltip.
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) other += paint.Rgb(x, y) != std::tuple(0, 255, 0);
      EXPECT_EQ(other, 0u) << "paint " << i;
    }
    return true;
  });
}

}  // namespace
}  // namespace lv
