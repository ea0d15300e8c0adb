// The shown window end to end: lanternview on an X server of the test's own, the real engine
// behind it, and a user's mouse and keyboard played with xdotool.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/main_form.h"
#include "e2e/shown_window.h"
#include "platform/cef/x11/xvfb_server.h"

namespace lv::e2e {
namespace {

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
    std::string error;
    ASSERT_TRUE(FDisplay.Start("/usr/bin/Xvfb", 30000, error)) << error;
    FDisplayName = FDisplay.DisplayName();
    FAuthFile = FDisplay.AuthFile();
  }
  void StopDisplay() override { FDisplay.Stop(); }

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
  ASSERT_TRUE(Xdotool({"mousemove", "--sync", std::to_string(FWindow->X + 100), std::to_string(FWindow->Y + 16)}));
  ASSERT_TRUE(Xdotool({"click", "1"}));
  ASSERT_TRUE(Xdotool({"key", "ctrl+a"}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "10", next}));
  ASSERT_TRUE(Xdotool({"key", "Return"}));
  EXPECT_TRUE(WaitForConsole("next ready", kReactionTimeout)) << "Enter in the URL box did not load " << next;
  EXPECT_TRUE(WaitForFrame(
      [](const host::TFrame& f) {
        return f.Pixel(10, 10) == host::TRgb{20, 140, 90};
      },
      kReactionTimeout));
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
