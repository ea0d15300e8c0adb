// The view's size carried out: the browser's window id asked once and kept, the window's bounds
// asked in its own pixels, and the fallback when the window has no id or does not take the size.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/real/view_applier.h"
#include "unit/devtools_sent.h"

namespace lv {
namespace {

using nlohmann::json;

// Plays view sizes, window changes, browser answers and due timers into the view applier and
// compares what it did on the screen and what it sent to the browser. The screen here carries
// nothing out but writes each request into one list, which the timer callback shares, so the order
// across both is checked too. A new view size first enlarges the screen and gets the window's id;
// the id leads to a bounds request, and its answer starts the fallback timer. Either a window
// change or that timer then brings the screen to the view's size. Answers and timers wait until a
// step releases them, which lets a case put them in any order.
class TScreen final : public IViewScreen {
 public:
  TResult<> SizeScreen(int width, int height) override {
    Did("screen " + Size(width, height));
    return {};
  }
  bool Broken() const override { return FBroken; }
  // Stays the same for the whole case, even after a window change, so a later view is still
  // measured against the first window. That is why the 500x400 view asks for 801x601 again.
  TCefRect MainWindowRect() const override { return FWindow; }
  void ExpectMainResize(int width, int height, int slack) override {
    Did("expect " + Size(width, height) + " +-" + std::to_string(slack));
  }
  void KeepMainSize() override { Did("keep"); }
  void InvalidateMain() override { Did("invalidate"); }
  void StartPainting() override { Did("paint"); }

  static std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }
  void Did(const std::string& what) { FDid.push_back(what); }

  bool FBroken = false;
  TCefRect FWindow;
  std::vector<std::string> FDid;
};

struct TStep {
  // View, Changed and Settings call the applier directly, WindowId, Refused and Bounds answer a
  // command sent earlier, and Timers runs what was put off.
  enum { View, Changed, WindowId, Refused, Bounds, Timers, Settings } Event;
  int A = 0;  // View: the client's width; WindowId: the id
  int B = 0;  // View: its height
  std::vector<std::string> Did;   // on the screen, and the timers set ("after <ms>")
  std::vector<std::string> Sent;  // to the browser
};

// Shortens a command to the parts the table checks. Another method comes out under its plain name,
// so an unexpected command shows up in the comparison instead of being lost.
std::string Described(const json& message) {
  const json& params = message["params"];
  if (message["method"] == "Browser.getWindowForTarget") return "window of " + params["targetId"].get<std::string>();
  if (message["method"] == "Browser.setWindowBounds")
    return "bounds of " + std::to_string(params["windowId"].get<int>()) + " " +
           TScreen::Size(params["bounds"]["width"], params["bounds"]["height"]);
  return message["method"].get<std::string>();
}

TEST(ViewApplier, AsksTheWindowsIdOnceAndFallsBackWhenTheWindowWillNotTakeTheSize) {
  struct TCase {
    const char* Name;
    float Scale;
    bool Broken;
    std::vector<TStep> Steps;
  };
  // The first screen size is the larger of window and view in each direction, plus one: an 800x600
  // window and a 400x300 view give 801x601. At scale 2 the same view is 800x600 device pixels, and
  // with a 1000x700 window the screen becomes 1001x701, while the bounds sent stay 400x300. A
  // known id is used again for the next view, but after a refusal the next view asks anew.
  const TCase cases[] = {
      {"the id is asked once and kept; a window change in time makes the late fallback nothing",
       1.0f,
       false,
       {{TStep::View, 400, 300, {"screen 801x601"}, {"window of PAGE"}},
        {TStep::WindowId, 7, 0, {"expect 400x300 +-1"}, {"bounds of 7 400x300"}},
        {TStep::Bounds, 0, 0, {"after 1000"}, {}},
        {TStep::Changed, 0, 0, {"screen 400x300"}, {}},
        {TStep::Timers, 0, 0, {}, {}},
        {TStep::View, 500, 400, {"screen 801x601", "expect 500x400 +-1"}, {"bounds of 7 500x400"}}}},
      {"a window without id paints what there is at once",
       1.0f,
       false,
       {{TStep::View, 400, 300, {"screen 801x601"}, {"window of PAGE"}},
        {TStep::Settings, 0, 0, {}, {}},
        {TStep::Refused, 0, 0, {"screen 400x300", "keep", "invalidate", "paint"}, {}},
        {TStep::View, 500, 400, {"screen 801x601"}, {"window of PAGE"}}}},
      {"a window that does not take the size in time: the screen becomes the view's all the same",
       1.0f,
       false,
       {{TStep::View, 400, 300, {"screen 801x601"}, {"window of PAGE"}},
        {TStep::WindowId, 7, 0, {"expect 400x300 +-1"}, {"bounds of 7 400x300"}},
        {TStep::Settings, 0, 0, {}, {}},
        {TStep::Bounds, 0, 0, {"after 1000"}, {}},
        {TStep::Timers, 0, 0, {"screen 400x300", "keep", "invalidate", "paint"}, {}}}},
      {"the window's bounds are in the browser's own pixels, the display's in device pixels",
       2.0f,
       false,
       {{TStep::View, 400, 300, {"screen 1001x701"}, {"window of PAGE"}},
        {TStep::WindowId, 7, 0, {"expect 800x600 +-2"}, {"bounds of 7 400x300"}}}},
      {"a broken screen is left alone",
       1.0f,
       true,
       {{TStep::View, 400, 300, {}, {"window of PAGE"}},
        {TStep::WindowId, 7, 0, {"expect 400x300 +-1"}, {"bounds of 7 400x300"}},
        {TStep::Changed, 0, 0, {}, {}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDevToolsConnection connection;
    TSentMessages sent;
    ASSERT_TRUE(sent.IsOpen());
    TPageTargets targets{connection};
    TBrowserSession session{connection, targets};
    TPageAttach attach;
    attach.Adopt("PAGE");
    TScreen screen;
    screen.FBroken = c.Broken;
    screen.FWindow = {0, 0, 1000, 700};
    if (c.Scale == 1.0f) screen.FWindow = {0, 0, 800, 600};
    // Holds the tasks the applier wanted run later; no real time passes, and the delay asked for
    // is checked through the "after" entry.
    std::vector<std::function<void()>> timers;
    TViewApplier view(screen, session, attach, [&](int ms, std::function<void()> task) {
      screen.Did("after " + std::to_string(ms));
      timers.push_back(std::move(task));
    });
    view.SetScale(c.Scale);
    // Outlives the single step, because a command sent in one step is answered in a later one.
    std::vector<json> waiting;  // sent and not answered yet
    // Answers the oldest waiting command of that method. The id is copied before the erase, which
    // invalidates the iterator, and the function returns without touching it again.
    auto answer = [&](const char* method, const json& reply) {
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if ((*it)["method"] != method) continue;
        json message = reply;
        message["id"] = (*it)["id"];
        waiting.erase(it);
        connection.Feed(message.dump() + std::string(1, '\0'));
        return;
      }
      // Reached when a step answers a command that was not sent; without it the step would
      // silently do nothing.
      ADD_FAILURE() << "nothing to answer: " << method;
    };
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const TStep& step = c.Steps[i];
      // What a step expects is its own share, so the record starts empty each time.
      screen.FDid.clear();
      switch (step.Event) {
        case TStep::View:
          view.ViewSized({0, 0, step.A, step.B});
          break;
        case TStep::Changed:
          view.WindowChanged();
          break;
        case TStep::WindowId:
          answer("Browser.getWindowForTarget", {{"result", {{"windowId", step.A}}}});
          break;
        case TStep::Refused:
          answer("Browser.getWindowForTarget", {{"error", {{"code", -32000}, {"message", "no"}}}});
          break;
        case TStep::Bounds:
          answer("Browser.setWindowBounds", {{"result", json::object()}});
          break;
        case TStep::Timers:
          // The list is taken out before it is run, so a task that sets another timer adds to the
          // new list and not to the one being walked. A timer that has been overtaken by a window
          // change runs as well, and must then do nothing.
          for (auto due = std::exchange(timers, {}); auto& task : due) task();
          break;
        case TStep::Settings:
          view.PageSettingsApplied();
          break;
      }
      std::vector<std::string> sentNow;
      // Drained after the event, so this also catches what an answer set off, such as the bounds
      // request that follows the window id.
      for (const json& message : sent.Drain(connection)) {
        sentNow.push_back(Described(message));
        waiting.push_back(message);
      }
      EXPECT_EQ(screen.FDid, step.Did);
      EXPECT_EQ(sentNow, step.Sent);
    }
  }
}

}  // namespace
}  // namespace lv
