// The client's input carried out: the X pointer brought into the browser's window at the screen
// point a move goes to, later input held until the browser answers for its arrival (or its time is
// up), input in an open select list sent by X, and keys joined into characters.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/real/input_commands.h"
#include "support/recording_engine_client.h"
#include "unit/devtools_sent.h"

namespace lv {
namespace {

using nlohmann::json;

// Stands in for the X side and logs each request made of it, while the messages to the browser are
// read back from a DevTools connection. Each step of a case makes one call on the input commands,
// the relay or the lifecycle, then compares both logs. A move that brings the pointer in is sent
// at once and followed by a ping; later input waits for the pong with that serial or for the
// timer. On release the move is sent again, then the waiting input in its order.
class TPointer final : public IViewPointer {
 public:
  TCefRect MainWindowRect() const override { return {5, 7, 1600, 1200}; }
  void PointerMove(int x, int y) override { Did("move " + At(x, y)); }
  void PointerButton(int button, bool down) override {
    Did((down ? "press " : "release ") + std::to_string(button));
  }
  void ParkPointer() override { Did("park"); }
  bool BringPointerIn(const TCefPoint& at) override {
    Did("bring " + At(at.x, at.y));
    return FBrings;
  }
  bool Ping(unsigned long serial) override {
    Did("ping " + std::to_string(serial));
    return FAnswers;
  }

  static std::string At(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  void Did(const std::string& what) { FDid.push_back(what); }

  bool FBrings = true;   // the pointer rests outside the window until a move brings it in
  bool FAnswers = true;  // the browser's window can be pinged
  std::vector<std::string> FDid;
};

// Did and Sent hold what this one step caused. They are compared separately, so the order between
// an X request and a browser message is not checked.
struct TStep {
  enum { Track, Untrack, Move, Leave, Down, Up, Wheel, Char, KeyCode, Pong, Timers, ListOpen, ListClosed, Closing }
      Event;
  int X = 0;  // view pixels; Char: the UTF-16 unit; KeyCode: the key code; Pong: the serial
  int Y = 0;
  std::vector<std::string> Did;   // to the X pointer, and the timers set ("after <ms>")
  std::vector<std::string> Sent;  // to the browser
};

// Turns a message into the short form used in the table: type and text for a key, type and view
// position for the mouse. Key events must be told apart first, since x and y are read without a
// default.
std::string Described(const json& message) {
  const json& params = message["params"];
  const std::string type = params.value("type", "");
  if (message["method"] == "Input.dispatchKeyEvent") return type + " " + params.value("text", "");
  return type + " " + TPointer::At(params["x"], params["y"]);
}

TEST(InputCommands, PointerArrivalListsAndKeys) {
  struct TCase {
    const char* Name;
    bool Brings;
    bool Answers;
    std::vector<TStep> Steps;
  };
  // Scale 2, the window at 5,7 on the screen: view 10,20 is screen 25,47.
  const TCase cases[] = {
      {"a move that brings the pointer in holds later input until the answer, the move sent once more first",
       true,
       true,
       {{TStep::Track, 0, 0, {}, {}},
        {TStep::Move, 10, 20, {"bring 25,47", "ping 1", "after 2000"}, {"mouseMoved 10,20"}},
        {TStep::Down, 11, 21, {}, {}},
        {TStep::Wheel, 12, 22, {}, {}},
        {TStep::Pong, 1, 0, {}, {"mouseMoved 10,20", "mousePressed 11,21", "mouseWheel 12,22"}},
        {TStep::Timers, 0, 0, {}, {}},
        {TStep::Up, 11, 21, {}, {"mouseReleased 11,21"}}}},
      {"a window that cannot be pinged gets the held input on the next turn",
       true,
       false,
       {{TStep::Track, 0, 0, {}, {}},
        {TStep::Move, 10, 20, {"bring 25,47", "ping 1", "after 0"}, {"mouseMoved 10,20"}},
        {TStep::Up, 11, 21, {}, {}},
        {TStep::Timers, 0, 0, {}, {"mouseMoved 10,20", "mouseReleased 11,21"}}}},
      {"an answer for an earlier arrival lets nothing go",
       true,
       true,
       {{TStep::Track, 0, 0, {}, {}},
        {TStep::Move, 10, 20, {"bring 25,47", "ping 1", "after 2000"}, {"mouseMoved 10,20"}},
        {TStep::Down, 11, 21, {}, {}},
        {TStep::Move, 30, 40, {}, {}},
        {TStep::Pong, 1, 0, {"bring 65,87", "ping 2", "after 2000"}, {"mouseMoved 10,20", "mousePressed 11,21",
                                                                        "mouseMoved 30,40"}},
        {TStep::Up, 11, 21, {}, {}},
        {TStep::Pong, 1, 0, {}, {}},
        {TStep::Pong, 2, 0, {}, {"mouseMoved 30,40", "mouseReleased 11,21"}}}},
      {"a pointer inside already: nothing waits",
       false,
       true,
       {{TStep::Track, 0, 0, {}, {}},
        {TStep::Move, 10, 20, {"bring 25,47"}, {"mouseMoved 10,20"}},
        {TStep::Down, 11, 21, {}, {"mousePressed 11,21"}}}},
      {"without cursor tracking, or on leaving, the pointer stays where it is",
       true,
       true,
       {{TStep::Move, 10, 20, {}, {"mouseMoved 10,20"}},
        {TStep::Track, 0, 0, {}, {}},
        {TStep::Leave, 10, 20, {}, {"mouseMoved -1,-1"}}}},
      {"held input is dropped once the client's browser is closing",
       true,
       true,
       {{TStep::Track, 0, 0, {}, {}},
        {TStep::Move, 10, 20, {"bring 25,47", "ping 1", "after 2000"}, {"mouseMoved 10,20"}},
        {TStep::Down, 11, 21, {}, {}},
        {TStep::Closing, 0, 0, {}, {}},
        {TStep::Pong, 1, 0, {}, {}}}},
      {"a click in the open list is an X click at its screen point; the list's close lets the button go",
       true,
       true,
       {{TStep::Track, 0, 0, {}, {}},
        {TStep::ListOpen, 0, 0, {}, {}},
        {TStep::Down, 110, 210, {"move 225,427", "press 1"}, {}},
        {TStep::Untrack, 0, 0, {}, {}},
        {TStep::ListClosed, 0, 0, {"release 1", "park"}, {}}}},
      {"the end of cursor tracking parks a free pointer, once",
       true,
       true,
       {{TStep::Track, 0, 0, {}, {}}, {TStep::Untrack, 0, 0, {"park"}, {}}, {TStep::Untrack, 0, 0, {}, {}}}},
      {"a character in two UTF-16 units is one key event; one may come in the key code",
       true,
       true,
       {{TStep::Char, 0xD83D, 0, {}, {}},
        {TStep::Char, 0xDE00, 0, {}, {"char \xF0\x9F\x98\x80"}},
        {TStep::KeyCode, 'a', 0, {}, {"char a"}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDevToolsConnection connection;
    TSentMessages sent;
    ASSERT_TRUE(sent.IsOpen());
    TPageTargets targets{connection};
    TBrowserSession session{connection, targets};
    TEngineLifecycle lifecycle;
    // Input is sent only in a browsing engine, and the lifecycle accepts these states only in this
    // order.
    for (TEngineState state : {TEngineState::Attaching, TEngineState::Ready, TEngineState::Browsing})
      lifecycle.MoveTo(state);
    TClientRelay relay{lifecycle};
    // Has to match the scale given to the input commands below: the relay uses it to place the
    // list in view pixels, the commands to turn view pixels into screen points.
    relay.Configure("", 2.0f);
    test::TRecordingClient client;
    relay.SetClient(&client);
    TPointer pointer;
    pointer.FBrings = c.Brings;
    pointer.FAnswers = c.Answers;
    std::vector<std::function<void()>> timers;
    // Keeps the task instead of waiting, and logs the delay beside the X requests. That shows the
    // choice between 2000 ms for a window that was pinged and 0 ms for one that could not be.
    TInputCommands input(pointer, session, targets, relay, [&](int ms, std::function<void()> task) {
      pointer.Did("after " + std::to_string(ms));
      timers.push_back(std::move(task));
    });
    input.SetScale(2.0f);
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const TStep& step = c.Steps[i];
      // Without this, a step would also be compared with the requests of the steps before it.
      pointer.FDid.clear();
      const TCefMouseEvent at{step.X, step.Y, 0};
      TCefKeyEvent key;
      key.kind = KEYEVENT_CHAR;
      switch (step.Event) {
        case TStep::Track:
        case TStep::Untrack:
          input.SetCursorTracking(step.Event == TStep::Track);
          break;
        case TStep::Move:
        case TStep::Leave:
          input.MouseMove(at, step.Event == TStep::Leave);
          break;
        case TStep::Down:
        case TStep::Up:
          // The third argument is true for a release, so Down passes false.
          input.MouseClick(at, MBT_LEFT, step.Event == TStep::Up, 1);
          break;
        case TStep::Wheel:
          input.MouseWheel(at, 0, -120);
          break;
        case TStep::Char:
          // One UTF-16 unit per call: 0xD83D alone sends nothing and is kept, then 0xDE00
          // completes U+1F600, sent as a single event with four UTF-8 bytes.
          key.character = static_cast<char16_t>(step.X);
          input.Key(key);
          break;
        case TStep::KeyCode:
          // The character field is left as it was constructed, so the text has to come from the
          // key code.
          key.windows_key_code = step.X;
          input.Key(key);
          break;
        case TStep::Pong:
          input.Pong(static_cast<uint64_t>(step.X));
          break;
        case TStep::Timers:
          for (auto due = std::exchange(timers, {}); auto& task : due) task();
          // The list is emptied before the tasks run, so a task may set a new timer without
          // disturbing the loop; that one waits for the next Timers step.
          break;
        case TStep::ListOpen:
          // The list covers view 100..149 x 200..279: screen 205,407 at scale 2.
          relay.PopupShown({205, 407, 100, 160}, pointer.MainWindowRect(), true);
          break;
        case TStep::ListClosed:
          // The input commands hear of the close while the relay still counts the list as shown.
          input.PopupHidden();
          relay.PopupHidden();
          break;
        case TStep::Closing:
          // Nothing is called on the input commands here, so the pong that follows must find the
          // closing state by itself and drop what was held.
          lifecycle.MoveTo(TEngineState::Closing);
          break;
      }
      std::vector<std::string> sentNow;
      // Draining after each step keeps its messages out of the next step's comparison.
      for (const json& message : sent.Drain(connection)) sentNow.push_back(Described(message));
      EXPECT_EQ(pointer.FDid, step.Did);
      EXPECT_EQ(sentNow, step.Sent);
    }
  }
}

}  // namespace
}  // namespace lv
