// The page's cursor and the IME composition's bounds as the real engine raises them, against the
// installed Chromium. The cursor test is the check of our cursor theme: a browser that asks its
// theme for other names, or draws other pictures, fails it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/data_url.h"
#include "platform/cef/real/real_engine.h"

namespace lv {
namespace {

using namespace std::chrono_literals;

// Chromium's first start on a cold two-core machine is slow; these bound waits, not pace them.
constexpr auto kStartTimeout = 60s;
constexpr auto kEventTimeout = 20s;

// Holds one composition report as the client received it. The rectangles are copied out of the
// span, because the test reads them long after the callback has returned. The tests expect one
// rectangle per composed character, and no rectangles when the composition has ended.
struct TImeReport {
  TCefRange Range;
  std::vector<TCefRect> Bounds;
};

// Collects what the engine raises so that a test can wait for it. Changes go through Record and
// reads through WaitFor's predicates, both under FMutex. The lists are never cleared, so a test
// that wants new events must remember a start index or look for a unique text.
class TClient final : public IEngineClient {
 public:
  void EnginePaint(TCefPaintElementType, std::span<const TCefRect>, const void*, int, int) override {
    Record([&] { ++FPaints; });
  }
  // The page layouts below depend on this size: the cursor grid is 8 * 90 = 720 pixels wide and
  // must fit into 734.
  TCefRect EngineGetViewRect() override { return {0, 0, 734, 490}; }
  bool EngineGetScreenInfo(TCefScreenInfo&) override { return false; }
  void EnginePopupShow(bool) override {}
  void EnginePopupSize(const TCefRect&) override {}
  bool EngineConsoleMessage(int, const std::string& message, const std::string&, int) override {
    Record([&] { FConsole.push_back(message); });
    return false;
  }
  void EngineBeforeClose() override {}
  void EngineCursorChange(TCefCursorType cursorType) override {
    Record([&] { FCursors.push_back(cursorType); });
  }
  void EngineIMECompositionRangeChanged(const TCefRange& range, std::span<const TCefRect> bounds) override {
    Record([&] { FIme.push_back({range, {bounds.begin(), bounds.end()}}); });
  }

  // Waits until `predicate`, called under the lock, holds.
  bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kEventTimeout) {
    std::unique_lock lock(FMutex);
    // The predicate is tried before the first sleep, so an event that was recorded earlier counts
    // at once. On a timeout the result is the predicate's last value. A predicate must not call
    // WaitFor or a helper built on it, because FMutex is not recursive.
    return FChanged.wait_for(lock, timeout, predicate);
  }

  // Read under WaitFor's lock only.
  int FPaints = 0;
  std::vector<std::string> FConsole;
  std::vector<TCefCursorType> FCursors;
  std::vector<TImeReport> FIme;

 private:
  template <class F>
  void Record(F change) {
    {
      std::lock_guard lock(FMutex);
      change();
    }
    // Notifying after the lock is released lets a woken waiter take the mutex without blocking on
    // this thread.
    FChanged.notify_all();
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
};

using e2e::DataUrl;

class EngineCursorIme : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/lv-cursor-ime-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FFolder = pattern;
    FSettings.Cache = FFolder + "/profile";
    FSettings.FrameworkDirPath = FFolder;
    FEngine = CreateRealEngine();
    std::string error;
    ASSERT_TRUE(FEngine->Start(FSettings, error)) << error;
    // The clock starts once Start has returned. The first paint below gets a full kStartTimeout of
    // its own.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // CreateBrowser answers false until the engine is ready; each look is cheap.
    while (!FEngine->CreateBrowser(&FClient, {})) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine never got ready";
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(FClient.WaitFor([&] { return FClient.FPaints > 0; }, kStartTimeout)) << "no first paint";
  }

  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no engine yet. The engine must go
    // here and not with the fixture's members: FClient is declared after FEngine and would be
    // destroyed before it, while the engine was given its address.
    if (FEngine) FEngine->Shutdown();
    FEngine.reset();
    std::error_code ignored;
    // The profile lies in this folder, so it is removed after the engine has shut down. The
    // error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(FFolder, ignored);
  }

  // Loads a page whose body is `body` and waits until it has run its last script.
  ::testing::AssertionResult LoadPage(const std::string& body) {
    // The number makes the tag unique within the test, so the line of an earlier page, still in
    // FConsole, cannot end the wait.
    const std::string tag = "loaded" + std::to_string(++FPages);
    FEngine->LoadURL(DataUrl("<!DOCTYPE html><html><body style='margin:0'>" + body + "<script>console.log('" + tag +
                             "')</script></body></html>"));
    if (!FClient.WaitFor(
            [&] { return std::find(FClient.FConsole.begin(), FClient.FConsole.end(), tag) != FClient.FConsole.end(); }))
      return ::testing::AssertionFailure() << "the page did not load";
    return ::testing::AssertionSuccess();
  }

  // What `expression` gives in the page, through its console.
  std::optional<std::string> Ask(const std::string& expression) {
    // The closing colon keeps one tag from being the start of another: "answer1:" does not match a
    // line that begins with "answer12:".
    const std::string tag = "answer" + std::to_string(++FQuestions) + ":";
    // JavaScript's string concatenation turns the value into text, so a number or undefined
    // arrives as its printed form. An expression that throws logs no tagged line, and the caller
    // gets nullopt after the timeout.
    FEngine->ExecuteJavaScript("console.log('" + tag + "' + (" + expression + "))", "", 1);
    std::optional<std::string> answer;
    FClient.WaitFor([&] {
      for (const std::string& line : FClient.FConsole)
        if (line.starts_with(tag)) answer = line.substr(tag.size());
      return answer.has_value();
    });
    return answer;
  }

  // Waits until `expression` gives `expected`: input reaches the page by another way than scripts.
  bool PageShows(const std::string& expression, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // No sleep is needed, since Ask itself waits for the page's reply. An Ask begun just before
      // the deadline can still use its own kEventTimeout, so a failure may take nearly twice that
      // long.
      if (Ask(expression) == expected) return true;
    }
    return false;
  }

  // Looks at the reports from index `from` on, and returns a copy of the newest match present when
  // the wait ends. Take `from` with ImeReports before sending the input: taken later, it could
  // skip the very report that is wanted.
  std::optional<TImeReport> WaitForIme(const std::function<bool(const TImeReport&)>& predicate, size_t from) {
    std::optional<TImeReport> found;
    FClient.WaitFor([&] {
      for (size_t i = from; i < FClient.FIme.size(); ++i)
        if (predicate(FClient.FIme[i])) found = FClient.FIme[i];
      return found.has_value();
    });
    return found;
  }
  size_t ImeReports() {
    size_t count = 0;
    // The predicate holds at once, so this does not wait; it merely reads the size under the lock.
    FClient.WaitFor([&] {
      count = FClient.FIme.size();
      return true;
    });
    return count;
  }

  std::string FFolder;
  TEngineSettings FSettings;
  std::unique_ptr<IEngineBackend> FEngine;
  TClient FClient;
  int FPages = 0;
  int FQuestions = 0;
};

TEST_F(EngineCursorIme, EveryCursorOfThePageIsRecognised) {
  // No two neighbours in this table expect the same type, so after the first row each hover needs
  // a new report to pass. Keep that when adding rows. Types may repeat further apart: move and
  // all-scroll both give CT_MOVE.
  const struct {
    const char* Style;  // the cell's cursor, or a whole element
    TCefCursorType Expected;
  } cases[] = {
      {"cursor:default", CT_POINTER},
      {"cursor:pointer", CT_HAND},
      {"cursor:text", CT_IBEAM},
      {"cursor:wait", CT_WAIT},
      {"cursor:help", CT_HELP},
      {"cursor:crosshair", CT_CROSS},
      {"cursor:progress", CT_PROGRESS},
      {"cursor:cell", CT_CELL},
      {"cursor:vertical-text", CT_VERTICALTEXT},
      {"cursor:context-menu", CT_CONTEXTMENU},
      {"cursor:alias", CT_ALIAS},
      {"cursor:copy", CT_COPY},
      {"cursor:move", CT_MOVE},
      {"cursor:no-drop", CT_NODROP},
      {"cursor:not-allowed", CT_NOTALLOWED},
      {"cursor:grab", CT_GRAB},
      {"cursor:grabbing", CT_GRABBING},
      {"cursor:default", CT_POINTER},
      {"cursor:all-scroll", CT_MOVE},
      {"cursor:col-resize", CT_COLUMNRESIZE},
      {"cursor:ew-resize", CT_EASTWESTRESIZE},
      {"cursor:row-resize", CT_ROWRESIZE},
      {"cursor:ns-resize", CT_NORTHSOUTHRESIZE},
      {"cursor:n-resize", CT_NORTHRESIZE},
      {"cursor:e-resize", CT_EASTRESIZE},
      {"cursor:s-resize", CT_SOUTHRESIZE},
      {"cursor:w-resize", CT_WESTRESIZE},
      {"cursor:ne-resize", CT_NORTHEASTRESIZE},
      {"cursor:nw-resize", CT_NORTHWESTRESIZE},
      {"cursor:se-resize", CT_SOUTHEASTRESIZE},
      {"cursor:sw-resize", CT_SOUTHWESTRESIZE},
      {"cursor:nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE},
      {"cursor:nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
      {"cursor:zoom-in", CT_ZOOMIN},
      {"cursor:zoom-out", CT_ZOOMOUT},
      {"cursor:none", CT_NONE},
      // A red square of the page's own.
      {"cursor:url(data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIxMiIgaGVp"
       "Z2h0PSIxMiI+PHJlY3Qgd2lkdGg9IjEyIiBoZWlnaHQ9IjEyIiBmaWxsPSJyZWQiLz48L3N2Zz4=) 3 3, auto",
       CT_CUSTOM},
  };
  constexpr int kColumns = 8, kWidth = 90, kHeight = 40;
  std::string cells;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Cells fill the grid row by row. Index 10, the alias cursor, goes to column 2 of row 1, at x
    // 180 and y 40, and is later hovered at its centre, 225 and 60.
    const int x = static_cast<int>(i % kColumns) * kWidth, y = static_cast<int>(i / kColumns) * kHeight;
    cells += "<div style='position:absolute;left:" + std::to_string(x) + "px;top:" + std::to_string(y) +
             "px;width:" + std::to_string(kWidth) + "px;height:" + std::to_string(kHeight) + "px;" + cases[i].Style +
             "'></div>";
  }
  // What the page gives without a style of its own: a link's hand, text's beam, a field's beam.
  const int row = static_cast<int>((std::size(cases) + kColumns - 1) / kColumns) * kHeight + 10;
  cells += "<a href='#' style='position:absolute;left:0;top:" + std::to_string(row) +
           "px;font-size:30px'>link</a><p style='position:absolute;left:200px;top:" + std::to_string(row) +
           "px;margin:0;font-size:30px'>text</p><input style='position:absolute;left:400px;top:" + std::to_string(row) +
           "px'>";
  ASSERT_TRUE(LoadPage(cells));
  FEngine->SetCursorTracking(true);

  auto hover = [&](int x, int y, TCefCursorType expected, const std::string& what) {
    FEngine->SendMouseMoveEvent({x, y, 0}, false);
    TCefCursorType last = CT_CUSTOM;
    // Compares the newest report alone, so a passing intermediate cursor does not fail the case. A
    // miss is an EXPECT, and the remaining cursors are still tried.
    const bool seen = FClient.WaitFor([&] {
      if (FClient.FCursors.empty()) return false;
      last = FClient.FCursors.back();
      return last == expected;
    });
    EXPECT_TRUE(seen) << what << ": expected cursor type " << expected << ", last reported " << last;
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    hover(static_cast<int>(i % kColumns) * kWidth + kWidth / 2, static_cast<int>(i / kColumns) * kHeight + kHeight / 2,
          cases[i].Expected, cases[i].Style);
  hover(20, row + 18, CT_HAND, "a link");
  hover(230, row + 18, CT_IBEAM, "text");
  hover(420, row + 8, CT_IBEAM, "a text field");
}

// The steps build on each other: the field's text after one step is the starting text of the next.
TEST_F(EngineCursorIme, CompositionsReportTheirCharactersAndReachTheField) {
  // A field in the page and one in a same-origin frame; monospace, so each character is as wide as
  // the next.
  const std::string fieldStyle =
      "position:absolute;left:40px;top:30px;width:300px;height:30px;padding:0;border:0;"
      "font:20px monospace";
  ASSERT_TRUE(LoadPage("<input id=f style='" + fieldStyle +
                       "'><iframe id=frame style='position:absolute;left:100px;top:200px;width:400px;height:100px;"
                       "border:0' srcdoc=\"<body style='margin:0'><input id=g style='" +
                       fieldStyle + "'></body>\"></iframe>"));
  EXPECT_EQ(Ask("typeof window.lanternviewImeBounds"), "undefined") << "the page sees our binding";
  // Focusing and reading the active element in one evaluation proves that the field has the focus
  // before any composition is sent.
  ASSERT_EQ(Ask("(f.focus(), document.activeElement.id)"), "f");

  size_t from = ImeReports();
  FEngine->IMESetComposition("ka", {}, kInvalidRange, {2, 2});
  const auto composed = WaitForIme([](const TImeReport& r) { return r.Bounds.size() == 2; }, from);
  ASSERT_TRUE(composed) << "no bounds for the composition";
  // The field was empty, so the two characters take offsets 0 to 2.
  EXPECT_EQ(composed->Range, (TCefRange{0, 2}));
  const TCefRect k = composed->Bounds[0], a = composed->Bounds[1];
  EXPECT_NEAR(k.x, 40, 1);
  // A monospace character is commonly about 0.6 of the font size, here 12 pixels; the limits leave
  // room for other fonts.
  EXPECT_GE(k.width, 9);
  EXPECT_LE(k.width, 15);
  EXPECT_NEAR(a.x, k.x + k.width, 1) << "the second character follows the first";
  EXPECT_GE(k.y, 30);
  // The field ends at 30 + 30 = 60, with one pixel allowed for rounding.
  EXPECT_LE(k.y + k.height, 61);
  EXPECT_TRUE(PageShows("f.value", "ka"));

  from = ImeReports();
  FEngine->IMECommitText("仮名", kInvalidRange, 0);
  EXPECT_TRUE(PageShows("f.value", "仮名"));
  const auto ended = WaitForIme([](const TImeReport& r) { return r.Bounds.empty(); }, from);
  ASSERT_TRUE(ended) << "the end of the composition was not reported";
  // An empty range after the committed text. Offsets count characters and not UTF-8 bytes, of
  // which these two characters have six.
  EXPECT_EQ(ended->Range, (TCefRange{2, 2}));

  // A cancelled composition leaves the text as it was; a replacement range replaces that range.
  FEngine->IMESetComposition("zz", {}, kInvalidRange, {2, 2});
  EXPECT_TRUE(PageShows("f.value", "仮名zz"));
  FEngine->IMECancelComposition();
  EXPECT_TRUE(PageShows("f.value", "仮名"));
  // The range covers the first of the two characters, so the second one stays.
  FEngine->IMECommitText("Q", {0, 1}, 0);
  EXPECT_TRUE(PageShows("f.value", "Q名"));

  // In the frame, the bounds are the view's, not the frame's.
  ASSERT_EQ(Ask("(frame.contentWindow.g.focus(), frame.contentDocument.activeElement.id)"), "g");
  from = ImeReports();
  FEngine->IMESetComposition("x", {}, kInvalidRange, {1, 1});
  const auto framed = WaitForIme([](const TImeReport& r) { return r.Bounds.size() == 1; }, from);
  ASSERT_TRUE(framed);
  // The frame's offset plus the field's: 100 + 40 across, and below 200 + 30 down.
  EXPECT_NEAR(framed->Bounds[0].x, 140, 1);
  EXPECT_GE(framed->Bounds[0].y, 230);
  EXPECT_LE(framed->Bounds[0].y + framed->Bounds[0].height, 261);
}

TEST_F(EngineCursorIme, CompositionsInEditableTextReportTheirCharacters) {
  ASSERT_TRUE(
      LoadPage("<div id=e contenteditable style='position:absolute;left:60px;top:80px;width:300px;"
               "font:20px monospace'>ab</div>"));
  // The caret is set behind "ab", so the composition starts at offset 2 and its three characters
  // end at 5.
  ASSERT_EQ(Ask("(e.focus(), getSelection().collapse(e.firstChild, 2), document.activeElement.id)"), "e");
  const size_t from = ImeReports();
  FEngine->IMESetComposition("xyz", {}, kInvalidRange, {3, 3});
  const auto composed = WaitForIme([](const TImeReport& r) { return r.Bounds.size() == 3; }, from);
  ASSERT_TRUE(composed);
  EXPECT_EQ(composed->Range, (TCefRange{2, 5}));
  // The characters as the page itself lays them out.
  const auto left =
      Ask("(() => { const r = document.createRange(); r.setStart(e.firstChild, 2); "
          "r.setEnd(e.firstChild, 3); return Math.floor(r.getBoundingClientRect().left); })()");
  ASSERT_TRUE(left);
  // Compared exactly, against a left edge that the script has rounded down.
  EXPECT_EQ(composed->Bounds[0].x, std::stoi(*left));
  EXPECT_LT(composed->Bounds[0].x, composed->Bounds[1].x);
  EXPECT_LT(composed->Bounds[1].x, composed->Bounds[2].x);
  EXPECT_GE(composed->Bounds[0].y, 80);
}

}  // namespace
}  // namespace lv
