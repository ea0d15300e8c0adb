#pragma once
// lanternview with its window shown on an X display of the test's own, the real engine behind
// it: a person's mouse and keyboard played with xdotool, the window looked at as the screen shows
// it, the page asked through the host's "JavaScript" command.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/host_harness.h"
#include "e2e/x_window.h"
#include "support/temp_folder.h"

namespace lv::e2e {

class TShownWindow : public THostHarness {
 protected:
  // Makes the folder for the test's pages; a subclass starts its display after this and sets
  // FDisplayName and FAuthFile.
  void SetUp() override;
  // Ends lanternview, then the display (StopDisplay), before the harness looks for processes left
  // behind.
  void TearDown() override;
  virtual void StopDisplay() = 0;

  // lanternview with its window shown on the test's display, its first picture painted;
  // AEnvironment adds to the variables it is started with; AExecutable, when given, is the copy to
  // start (whose folder then holds its profile).
  void StartShown(const std::vector<std::pair<std::string, std::string>>& AEnvironment = {},
                  const std::string& AExecutable = {});

  // Runs xdotool on the test's display; true when it succeeded.
  bool Xdotool(const std::vector<std::string>& AArguments);
  // A point of the page (device pixels of the view) on the screen.
  std::pair<std::string, std::string> OnScreen(int AX, int AY) const;
  bool MoveTo(int AX, int AY);

  // Writes a page with ABody into the pages folder; it logs AReady once its body is parsed.
  std::string WritePage(const std::string& AName, const std::string& ABody, const std::string& AReady);
  ::testing::AssertionResult LoadPage(const std::string& ABody);

  // What AExpression gives in the page, through its console and the host's "JavaScript" command.
  std::optional<std::string> Evaluate(const std::string& AExpression);
  // Input reaches the page by another way than the host's scripts: ask until it shows.
  bool PageShows(const std::string& AExpression, const std::string& AExpected);
  // The centre of an element's box or of a DOM range, "x y" in the page.
  std::pair<int, int> Centre(const std::string& ABoxExpression);

  std::optional<TXPicture> WaitForPicture(const std::function<bool(const TXPicture&)>& APredicate);
  std::optional<TXCursorPicture> WaitForCursor(const std::function<bool(const TXCursorPicture&)>& APredicate);

  std::string FDisplayName;  // ":N"
  std::string FAuthFile;     // the display's cookie; "/dev/null" when it asks for none
  std::optional<TXWindow> FWindow;
  test::TTempFolder FPagesFolder{"lv-window-test"};
  const std::string FPages = FPagesFolder.String();

 private:
  int FLoads = 0;
  int FQuestions = 0;
};

}  // namespace lv::e2e
