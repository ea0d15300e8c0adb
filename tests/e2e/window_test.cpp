// The shown window end to end: lanternview on an X server of the test's own, the real engine
// behind it, and a user's mouse and keyboard played with xdotool.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "app/main_form.h"
#include "e2e/http_test_server.h"
#include "e2e/shown_window.h"
#include "platform/cef/x11/xvfb_server.h"
#include "support/result.h"
#include "support/wait.h"

namespace lv::e2e {
namespace {

constexpr host::TRgb kGreen{0, 128, 0};

bool Matches(const TXPicture& APicture, int AX, int AY, std::array<uint8_t, 3> AColour) {
  return APicture.Pixel(AX, AY) == AColour;
}

// The pictures of one cursor in the X cursor theme the toolkit uses on a display of its own (no
// settings there, so the theme "default" and what it inherits), at nominal size ASize: the frames
// of an animated cursor, or the one picture. The first of ANames the theme has counts.
std::vector<std::vector<uint32_t>> ThemeCursorPictures(const std::vector<std::string>& ANames, int ASize) {
  namespace fs = std::filesystem;
  std::vector<std::string> themes{"default"};
  std::vector<std::vector<uint32_t>> pictures;
  for (size_t t = 0; t < themes.size() && t < 8; ++t) {
    const fs::path folder = fs::path("/usr/share/icons") / themes[t];
    for (const std::string& name : ANames) {
      std::ifstream in(folder / "cursors" / name, std::ios::binary);
      const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto le32 = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(file.at(at + static_cast<size_t>(i)));
        return value;
      };
      if (file.size() < 16 || file.compare(0, 4, "Xcur") != 0) continue;
      for (uint32_t entry = 0; entry < le32(12); ++entry) {
        const size_t toc = le32(4) + entry * 12;
        if (le32(toc) != 0xFFFD0002u || le32(toc + 4) != static_cast<uint32_t>(ASize)) continue;
        const size_t image = le32(toc + 8);
        const uint32_t width = le32(image + 16), height = le32(image + 20);
        std::vector<uint32_t> pixels;
        for (uint32_t i = 0; i < width * height; ++i) pixels.push_back(le32(image + 36 + 4 * i));
        pictures.push_back(std::move(pixels));
      }
      return pictures;
    }
    std::ifstream index(folder / "index.theme");
    for (std::string line; std::getline(index, line);) {
      if (!line.starts_with("Inherits=")) continue;
      std::stringstream parents(line.substr(9));
      for (std::string parent; std::getline(parents, parent, ',');) themes.push_back(parent);
    }
  }
  return pictures;
}

class Window : public TShownWindow {
 protected:
  void SetUp() override {
    TShownWindow::SetUp();
    ASSERT_TRUE(test::Ok(FDisplay.Start("/usr/bin/Xvfb", 30000)));
    FDisplayName = FDisplay.DisplayName();
    FAuthFile = FDisplay.AuthFile();
  }
  void StopDisplay() override { FDisplay.Stop(); }

  // Types AUrl into the URL box over what it holds, and Enter, as a person does. The pointer
  // comes from the window's corner: a synced move to where it already is waits until xdotool
  // gives up (15 s here).
  bool EnterInTheUrlBox(const std::string& AUrl) {
    return Xdotool({"mousemove", "--sync", std::to_string(FWindow->X + 1), std::to_string(FWindow->Y + 1)}) &&
           Xdotool({"mousemove", "--sync", std::to_string(FWindow->X + 100), std::to_string(FWindow->Y + 16)}) &&
           Xdotool({"click", "1"}) && Xdotool({"key", "ctrl+a"}) && Xdotool({"type", "--delay", "10", AUrl}) &&
           Xdotool({"key", "Return"});
  }

  TXvfbServer FDisplay;
};

// The picture in the window, a double click that selects a word, and the wheel.
TEST_F(Window, MouseOnThePage) {
  StartShown();
  constexpr std::array<uint8_t, 3> kBlock{200, 30, 60}, kWhite{255, 255, 255};
  ASSERT_TRUE(
      LoadPage("<div style='height:3000px'></div>"
               "<p id=p style='position:absolute;left:20px;top:20px;margin:0;font:32px sans-serif'>"
               "alpha beta gamma</p>"
               "<div style='position:absolute;left:300px;top:150px;width:120px;height:80px;"
               "background:rgb(200,30,60)'></div>"
               "<script>document.addEventListener('dblclick', e => console.log('dblclick ' + e.detail))"
               "</script>"));

  // The window shows the page below the URL box, pixel for pixel where the page has it.
  const int top = kTopPanelHeight;
  const std::optional<TXPicture> shot =
      WaitForPicture([&](const TXPicture& p) { return Matches(p, 360, top + 190, kBlock); });
  ASSERT_TRUE(shot) << "the page's block never showed in the window";
  EXPECT_TRUE(Matches(*shot, 300, top + 150, kBlock)) << "the block's top-left corner";
  EXPECT_TRUE(Matches(*shot, 419, top + 229, kBlock)) << "the block's bottom-right corner";
  EXPECT_TRUE(Matches(*shot, 299, top + 190, kWhite)) << "left of the block";
  EXPECT_TRUE(Matches(*shot, 420, top + 190, kWhite)) << "right of the block";
  EXPECT_TRUE(Matches(*shot, 360, top + 149, kWhite)) << "above the block";
  EXPECT_TRUE(Matches(*shot, 360, top + 230, kWhite)) << "below the block";
  EXPECT_FALSE(Matches(*shot, 360, top - 10, kBlock)) << "the page reaches into the URL box";

  const auto [x, y] = Centre(
      "(r => (r.setStart(p.firstChild, 6), r.setEnd(p.firstChild, 10), r.getBoundingClientRect()))"
      "(document.createRange())");
  ASSERT_GT(x, 0);
  ASSERT_TRUE(MoveTo(x, y));
  ASSERT_TRUE(Xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
  EXPECT_TRUE(WaitForConsole("dblclick 2", kReactionTimeout)) << "the page saw no double click";
  EXPECT_TRUE(PageShows("getSelection().toString()", "beta"));

  ASSERT_TRUE(Xdotool({"click", "5"}));  // one notch down
  EXPECT_TRUE(PageShows("scrollY > 0", "true")) << "the wheel did not scroll the page";
}

// A person's double click on a word, ten times over, as xdotool plays it (two clicks 80 ms apart
// right after the mouse came): the page sees a dblclick every time and the word is selected; each
// press comes after a move to its point, and no move goes to a point the mouse never visited.
TEST_F(Window, EveryDoubleClickIsOne) {
  StartShown();
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(LoadPage(
        "<p id=p style='position:absolute;left:20px;top:20px;margin:0;font:32px sans-serif'>alpha beta gamma</p>"
        "<script>window.seen = [];"
        "for (const type of ['mousemove', 'mousedown', 'mouseup', 'click', 'dblclick'])"
        "  addEventListener(type, e => seen.push(type + ' ' + e.clientX + ' ' + e.clientY));</script>"));
    const auto [x, y] = Centre(
        "(r => (r.setStart(p.firstChild, 6), r.setEnd(p.firstChild, 10), r.getBoundingClientRect()))"
        "(document.createRange())");
    ASSERT_GT(x, 0);
    // From below the word, so that every run begins with a real move.
    const int awayY = y + 120;
    ASSERT_TRUE(MoveTo(x, awayY));
    ASSERT_TRUE(MoveTo(x, y));
    ASSERT_TRUE(Xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(PageShows("seen.filter(s => s.startsWith('dblclick ')).length", "1")) << "no dblclick";
    EXPECT_TRUE(PageShows("getSelection().toString()", "beta"));

    const std::optional<std::string> seen = Evaluate("seen.join(';')");
    ASSERT_TRUE(seen);
    const std::string at = " " + std::to_string(x) + " " + std::to_string(y);
    const std::string away = " " + std::to_string(x) + " " + std::to_string(awayY);
    std::stringstream events(*seen);
    std::string lastMove;
    int presses = 0;
    for (std::string event; std::getline(events, event, ';');) {
      if (event.starts_with("mousemove ")) {
        EXPECT_NE(event, "mousemove 0 0") << *seen;
        const bool visited = event == "mousemove" + at || event == "mousemove" + away;
        EXPECT_TRUE(visited) << "a move to a point never visited: " << *seen;
        lastMove = event;
      } else if (event.starts_with("mousedown ")) {
        ++presses;
        EXPECT_EQ(event, "mousedown" + at) << *seen;
        EXPECT_EQ(lastMove, "mousemove" + at) << "a press before the move that leads to it: " << *seen;
      }
    }
    EXPECT_EQ(presses, 2) << *seen;
  }
}

// Typing into a field, Tab between two fields, and Enter in the URL box.
TEST_F(Window, KeysReachThePageAndTheUrlBox) {
  StartShown();
  ASSERT_TRUE(
      LoadPage("<input id=first style='position:absolute;left:20px;top:20px;width:200px;font:20px sans-serif'>"
               "<input id=second style='position:absolute;left:20px;top:80px;width:200px;font:20px sans-serif'>"));
  ASSERT_TRUE(MoveTo(70, 32));
  ASSERT_TRUE(Xdotool({"click", "1"}));
  ASSERT_TRUE(PageShows("document.activeElement.id", "first"));
  ASSERT_TRUE(Xdotool({"type", "--delay", "40", "hello"}));
  EXPECT_TRUE(PageShows("first.value", "hello"));

  // Tab moves the page's focus; the window's stays on the page, so the next key goes there too.
  ASSERT_TRUE(Xdotool({"key", "Tab"}));
  EXPECT_TRUE(PageShows("document.activeElement.id", "second"));
  ASSERT_TRUE(Xdotool({"type", "x"}));
  EXPECT_TRUE(PageShows("second.value + first.value", "xhello"));

  const std::string next =
      WritePage("next.html", "<div style='height:100px;background:rgb(20,140,90)'></div>", "next ready");
  ASSERT_TRUE(EnterInTheUrlBox(next));
  EXPECT_TRUE(WaitForConsole("next ready", kReactionTimeout)) << "Enter in the URL box did not load " << next;
  EXPECT_TRUE(WaitForFrame(
      [](const host::TFrame& f) {
        return f.Pixel(10, 10) == host::TRgb{20, 140, 90};
      },
      kReactionTimeout));
}

// What a person types into the URL box is refused as the host's load of it is: the browser's own
// pages and another program's scheme give our error page with the engine's code.
TEST_F(Window, TheBrowsersOwnPagesTypedIntoTheUrlBoxGiveOurErrorPage) {
  StartShown();
  ASSERT_TRUE(LoadPage("<p>start</p>"));
  const struct {
    const char* Url;
    const char* Error;
  } cases[] = {
      {"chrome://settings", "ERR_DISALLOWED_URL_SCHEME (-301)"},
      {"devtools://devtools/bundled/inspector.html", "ERR_DISALLOWED_URL_SCHEME (-301)"},
      {"tel:+4930123456", "ERR_UNKNOWN_URL_SCHEME (-302)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    ASSERT_TRUE(EnterInTheUrlBox(c.Url));
    std::string shown;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          shown = Evaluate("document.body.innerText", 2s).value_or("");
          return shown.find(std::string("Failed to load URL ") + c.Url) != std::string::npos &&
                 shown.find(c.Error) != std::string::npos;
        },
        2 * kReactionTimeout))
        << shown;
  }
  EXPECT_TRUE(Lanternview().Running());
}

// The browser's shortcuts as a person types them into the window are keys of the page and
// nothing else. One run takes every row: each harm would last (a zoom, a history move, a bar, a
// bubble or a dialog in the frames, a closed window), so it shows at its own row or a later one.
TEST_F(Window, ShortcutsTypedIntoTheWindowAreOnlyThePagesKeys) {
  struct TRow {
    const char* Keys;  // as xdotool names them
    const char* Seen;  // the page's keydown: its key, then Ctrl, Shift and Alt held
  };
  // Closing the window and the modal dialog last: either would hide what the rows after it do.
  const TRow rows[] = {
      {"ctrl+plus", "+ 110"},    {"ctrl+minus", "- 100"},   {"ctrl+f", "f 100"},   {"ctrl+g", "g 100"},
      {"F3", "F3 000"},          {"alt+Left", "ArrowLeft 001"}, {"ctrl+n", "n 100"}, {"ctrl+t", "t 100"},
      {"ctrl+shift+i", "I 110"}, {"F12", "F12 000"},        {"ctrl+u", "u 100"},   {"ctrl+p", "p 100"},
      {"ctrl+s", "s 100"},       {"ctrl+o", "o 100"},       {"alt+f", "f 001"},    {"Escape", "Escape 000"},
      {"F11", "F11 000"},        {"F7", "F7 000"},          {"ctrl+w", "w 100"},
  };

  // A folder of its own: a zoom the browser stored would otherwise stay in the build's profile.
  const std::filesystem::path folder = std::filesystem::path(FPages) / "bin";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(LanternviewPath(), folder / "lanternview");
  StartShown({}, (folder / "lanternview").string());

  const std::string page =
      "<style>html,body{height:100%;background:rgb(0,128,0)}</style>"
      "<script>addEventListener('keydown', e => console.log('keydown ' + e.key + ' ' +"
      " [e.ctrlKey, e.shiftKey, e.altKey].map(Number).join('')))</script>";
  // The first is where a history move would go back to; it takes keys too, so the rows after one
  // still show what they do.
  ASSERT_TRUE(LoadPage(page));
  ASSERT_TRUE(LoadPage(page));
  ASSERT_TRUE(MoveTo(40, 40));
  ASSERT_TRUE(Xdotool({"click", "1"}));
  ASSERT_TRUE(PageShows("document.hasFocus()", "true"));
  const std::optional<host::TFrame> first = WaitForFrame([&](const host::TFrame& f) { return f.Filled(kGreen); });
  ASSERT_TRUE(first) << "the page never filled a frame";

  const std::string state =
      "innerWidth + ' x ' + innerHeight + ' at ' + devicePixelRatio + ', history ' + history.length + ' ' + "
      "location.href";
  const std::optional<std::string> before = Evaluate(state);
  ASSERT_TRUE(before);

  // Shared with the host's thread, which may still deliver a frame after the test has ended.
  struct TFrames {
    std::mutex Mutex;
    std::string Row, Bad;
  };
  const auto frames = std::make_shared<TFrames>();
  WatchFrames([frames, width = first->Width(), height = first->Height()](const host::TFrame& AFrame) {
    std::string fault;
    if (AFrame.Width() != width || AFrame.Height() != height)
      fault = "a frame of " + std::to_string(AFrame.Width()) + " x " + std::to_string(AFrame.Height());
    else if (!AFrame.Filled(kGreen))
      fault = "a frame with " + std::to_string(static_cast<size_t>(width) * height - AFrame.CountPixels(kGreen)) +
              " pixels not the page's";
    std::lock_guard lock(frames->Mutex);
    if (!fault.empty() && frames->Bad.empty()) frames->Bad = fault + " after " + frames->Row;
  });
  auto expectUnchanged = [&] {
    EXPECT_EQ(Evaluate(state), before) << "zoomed or moved in history";
    std::lock_guard lock(frames->Mutex);
    EXPECT_EQ(frames->Bad, "");
  };

  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Keys);
    {
      std::lock_guard lock(frames->Mutex);
      frames->Row = r.Keys;
    }
    const uint64_t after = LastConsoleId();
    ASSERT_TRUE(Xdotool({"key", r.Keys}));
    EXPECT_TRUE(WaitForConsoleStarting("keydown " + std::string(r.Seen), after, kReactionTimeout))
        << "the page saw no keydown " << r.Seen;
    ASSERT_TRUE(Lanternview().Running()) << "lanternview ended";
    expectUnchanged();
  }
  // One plain key more, for what a browser would do a little after the last row's keydown.
  const uint64_t after = LastConsoleId();
  ASSERT_TRUE(Xdotool({"key", "x"}));
  EXPECT_TRUE(WaitForConsoleStarting("keydown x 000", after, kReactionTimeout));
  ASSERT_TRUE(Lanternview().Running()) << "lanternview ended";
  expectUnchanged();
  WatchFrames({});
}

// Ctrl held over a wheel notch is the page's too: the page sees the wheel with Ctrl, and the
// browser's own zoom never comes.
TEST_F(Window, ACtrlWheelInTheWindowIsThePagesAndZoomsNothing) {
  const std::filesystem::path folder = std::filesystem::path(FPages) / "bin";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(LanternviewPath(), folder / "lanternview");
  StartShown({}, (folder / "lanternview").string());
  ASSERT_TRUE(LoadPage("<style>body{height:4000px}</style>"
                       "<script>addEventListener('wheel', e => console.log('wheel ' + Number(e.ctrlKey)))</script>"));
  ASSERT_TRUE(MoveTo(40, 40));
  ASSERT_TRUE(Xdotool({"click", "1"}));
  ASSERT_TRUE(PageShows("document.hasFocus()", "true"));
  const std::string state = "innerWidth + ' x ' + innerHeight + ' at ' + devicePixelRatio";
  const std::optional<std::string> before = Evaluate(state);
  ASSERT_TRUE(before);
  for (const char* button : {"4", "5", "4"}) {
    const uint64_t after = LastConsoleId();
    ASSERT_TRUE(Xdotool({"keydown", "ctrl", "click", button, "keyup", "ctrl"}));
    EXPECT_TRUE(WaitForConsoleStarting("wheel 1", after, kReactionTimeout)) << "the page saw no wheel with Ctrl";
  }
  // A plain notch after them: a zoom the browser makes on the unhandled wheel has come by then.
  const uint64_t after = LastConsoleId();
  ASSERT_TRUE(Xdotool({"click", "5"}));
  EXPECT_TRUE(WaitForConsoleStarting("wheel 0", after, kReactionTimeout));
  EXPECT_EQ(Evaluate(state), before) << "the page was zoomed";
}

// A zoom the browser kept in the profile for the page's host (on another port, in an earlier run)
// is gone at start: the page lays out at the view's size, at the display's scale.
TEST_F(Window, AZoomKeptInTheProfileIsGoneAtStart) {
  THttpTestServer site("127.0.0.1");
  ASSERT_TRUE(site.Ok());
  site.Serve("/", THttpResponse{200, "text/html; charset=utf-8", "<script>console.log('zoom page')</script>", {}});

  const std::filesystem::path folder = std::filesystem::path(FPages) / "bin";
  std::filesystem::create_directories(folder / "cache" / "Default");
  std::filesystem::copy_file(LanternviewPath(), folder / "lanternview");
  std::ofstream(folder / "cache" / "Default" / "Preferences")
      << R"({"partition":{"per_host_zoom_levels":{"x":{"127.0.0.1":)"
         R"({"last_modified":"13400000000000000","zoom_level":1.0}}}}})";
  StartShown({}, (folder / "lanternview").string());

  SendCommand(host::LoadWebUrlCommand(site.Url("/")));
  ASSERT_TRUE(WaitForConsole("zoom page", kReactionTimeout));
  const std::optional<host::TFrame> frame = WaitForAnyFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(Evaluate("innerWidth + ' x ' + innerHeight + ' at ' + devicePixelRatio"),
            std::to_string(frame->Width()) + " x " + std::to_string(frame->Height()) + " at 1");
}

// The page's cursor shows over the window as the toolkit's cursor of the same kind: the very
// pictures of the cursor theme's file for that kind (the toolkit's names for its hand and its
// wait cursor, in its order).
TEST_F(Window, ThePagesCursorShowsOverTheWindow) {
  StartShown();
  ASSERT_TRUE(
      LoadPage("<a id=link href='#' style='position:absolute;left:20px;top:20px;font:40px sans-serif'>link</a>"
               "<div id=busy style='position:absolute;left:20px;top:120px;width:200px;height:80px;"
               "cursor:wait'></div>"));
  // The theme's pictures at the size of the cursor shown.
  auto oneOf = [](std::vector<std::string> ANames) {
    return [ANames](const TXCursorPicture& ACursor) {
      const auto pictures = ThemeCursorPictures(ANames, ACursor.Width);
      return std::find(pictures.begin(), pictures.end(), ACursor.Argb) != pictures.end();
    };
  };
  const auto hand = oneOf({"pointing_hand", "pointer", "hand1", "hand2"});
  const auto wait = oneOf({"wait", "watch"});
  ASSERT_FALSE(ThemeCursorPictures({"pointing_hand", "pointer", "hand1", "hand2"}, 48).empty())
      << "the test's premise: the toolkit's cursor theme on a display of its own";

  const auto [lx, ly] = Centre("link.getBoundingClientRect()");
  ASSERT_TRUE(MoveTo(lx, ly));
  EXPECT_TRUE(WaitForCursor(hand)) << "no hand over the link";
  const auto [bx, by] = Centre("busy.getBoundingClientRect()");
  ASSERT_TRUE(MoveTo(bx, by));
  EXPECT_TRUE(WaitForCursor(wait)) << "no wait cursor over the busy element";
  ASSERT_TRUE(MoveTo(lx, ly));
  EXPECT_TRUE(WaitForCursor(hand)) << "no hand over the link again";
}

}  // namespace
}  // namespace lv::e2e
