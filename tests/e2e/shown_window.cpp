/*
 * Starts lanternview on the X display a subclass provides, plays input into it with xdotool, and
 * reads back what the page and the screen show. FDisplayName and FAuthFile have to be filled
 * before StartShown, which keeps the window it finds in FWindow; the coordinate and picture
 * methods dereference that, so they come after it. Page questions go out as script commands and
 * come back as console messages, matched by numbered tags.
 */
#include "e2e/shown_window.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/main_form.h"
#include "support/wait.h"

extern char** environ;

namespace lv::e2e {

void TShownWindow::SetUp() {
  THostHarness::SetUp();
}

void TShownWindow::TearDown() {
  KillLanternview();
  StopDisplay();
  THostHarness::TearDown();
}

void TShownWindow::StartShown(const std::vector<std::pair<std::string, std::string>>& AEnvironment,
                              const std::string& AExecutable) {
  host::TLanternviewOptions options = DefaultOptions();
  if (!AExecutable.empty()) options.Executable = AExecutable;
  options.ShowSelf = 1;
  options.SetEnvironment = {{"DISPLAY", FDisplayName}, {"XAUTHORITY", FAuthFile}};
  options.SetEnvironment.insert(options.SetEnvironment.end(), AEnvironment.begin(), AEnvironment.end());
  // Either variable, if inherited, could steer Qt to another platform than the test's X display,
  // and no window would be found there.
  options.UnsetEnvironment = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
  StartLanternviewWith(options);
  ASSERT_TRUE(WaitForLinks());
  // Scripts run only once the browser exists, which its first frame proves; LoadPage and Evaluate
  // rely on that.
  ASSERT_TRUE(WaitForAnyFrame());
  // The window maps asynchronously; look until it is there.
  ASSERT_TRUE(test::WaitUntil([&] { return (FWindow = FindWindow(FDisplayName, FAuthFile, kMainCaption)).has_value(); },
                              kLinkTimeout, 50ms))
      << "no window titled " << kMainCaption;
}

bool TShownWindow::Xdotool(const std::vector<std::string>& AArguments) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    // Inherited values are dropped, not just followed by new ones: with duplicates, getenv usually
    // finds the first.
    if (!variable.starts_with("DISPLAY=") && !variable.starts_with("XAUTHORITY=")) environment.push_back(variable);
  }
  environment.push_back("DISPLAY=" + FDisplayName);
  environment.push_back("XAUTHORITY=" + FAuthFile);
  std::vector<std::string> arguments{"xdotool"};
  arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
  // The result points into the strings themselves, so they must stay alive and unchanged until
  // execve; the null ends the array as execve requires.
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  };
  // Built before the fork, because a child forked from a threaded process should not allocate
  // before it execs.
  std::vector<char*> argv = pointers(arguments), envp = pointers(environment);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve("/usr/bin/xdotool", argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::pair<std::string, std::string> TShownWindow::OnScreen(int AX, int AY) const {
  // Uses the position StartShown recorded, so the window must not move afterwards. Page point (0,
  // 0) lands at the window's left edge, kTopPanelHeight below its top.
  return {std::to_string(FWindow->X + AX), std::to_string(FWindow->Y + kTopPanelHeight + AY)};
}

bool TShownWindow::MoveTo(int AX, int AY) {
  const auto [x, y] = OnScreen(AX, AY);
  return Xdotool({"mousemove", "--sync", x, y});
}

std::string TShownWindow::WritePage(const std::string& AName, const std::string& ABody, const std::string& AReady) {
  const std::filesystem::path path = std::filesystem::path(FPages) / AName;
  // The temporary stream closes at the end of this statement, so the page is on disk before its
  // URL is returned. AReady sits inside a single-quoted script string and must not contain a
  // quote.
  std::ofstream(path) << "<!DOCTYPE html><html><body style='margin:0'>" << ABody << "<script>console.log('" << AReady
                      << "')</script></body></html>";
  return "file://" + path.string();
}

::testing::AssertionResult TShownWindow::LoadPage(const std::string& ABody) {
  // A new number for each load keeps an earlier page's message from passing for this one.
  const std::string ready = "ready" + std::to_string(++FLoads);
  SendCommand(host::LoadWebUrlCommand(WritePage("page" + std::to_string(FLoads) + ".html", ABody, ready)));
  if (!WaitForConsole(ready)) return ::testing::AssertionFailure() << "the page did not load";
  return ::testing::AssertionSuccess();
}

std::optional<std::string> TShownWindow::Evaluate(const std::string& AExpression) {
  // The colon ends the number, so "answer1:" is no prefix of "answer12:".
  const std::string tag = "answer" + std::to_string(++FQuestions) + ":";
  // The inner parentheses keep the expression whole: without them "scrollY > 0" would compare the
  // tag joined to scrollY with 0. An expression that throws logs no answer, and the result is
  // empty after the timeout.
  SendCommand(host::JavaScriptCommand("console.log('" + tag + "' + (" + AExpression + "))"));
  std::optional<std::string> answer;
  WaitFor(
      [&](const host::THostStats& s) {
        for (const host::TConsoleMessage& message : s.Console)
          if (message.PeerClosed && message.Text.starts_with(tag)) answer = message.Text.substr(tag.size());
        return answer.has_value();
      },
      kReactionTimeout);
  return answer;
}

bool TShownWindow::PageShows(const std::string& AExpression, const std::string& AExpected) {
  const auto deadline = std::chrono::steady_clock::now() + kReactionTimeout;
  while (std::chrono::steady_clock::now() < deadline)
    if (Evaluate(AExpression) == AExpected) return true;
  return false;
}

std::pair<int, int> TShownWindow::Centre(const std::string& ABoxExpression) {
  const std::optional<std::string> answer = Evaluate(
      "(b => Math.round(b.left + b.width / 2) + ' ' + Math.round(b.top + b.height / 2))(" + ABoxExpression + ")");
  // Without an answer both stay -1, which callers can test for. A box with left 20 and width 101
  // gives x = 71, as 70.5 rounds up.
  int x = -1, y = -1;
  if (answer) std::sscanf(answer->c_str(), "%d %d", &x, &y);
  return {x, y};
}

std::optional<TXPicture> TShownWindow::WaitForPicture(const std::function<bool(const TXPicture&)>& APredicate) {
  std::optional<TXPicture> picture;
  const bool seen = test::WaitUntil(
      [&] {
        picture = CaptureWindow(FDisplayName, FAuthFile, FWindow->Id);
        return picture && APredicate(*picture);
      },
      kReactionTimeout, 50ms);
  // After a timeout, picture may still hold the last capture the predicate refused, so it is not
  // returned.
  return seen ? picture : std::nullopt;
}

std::optional<TXCursorPicture> TShownWindow::WaitForCursor(
    const std::function<bool(const TXCursorPicture&)>& APredicate) {
  std::optional<TXCursorPicture> cursor;
  const bool seen = test::WaitUntil(
      [&] {
        cursor = ShownCursor(FDisplayName, FAuthFile);
        return cursor && APredicate(*cursor);
      },
      kReactionTimeout, 50ms);
  return seen ? cursor : std::nullopt;
}

}  // namespace lv::e2e
