// Mouse and keys through the real engine: clicks with their count and modifiers, the wheel,
// typing into a field, and a select list's popup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/engine_harness.h"
#include "e2e/http_test_server.h"

namespace lv {
namespace {

using namespace e2e;
using EngineBackend = TEngineHarness;

TEST_F(EngineBackend, ASelectListOpensAsAPopupAndTakesAClickOnAnOption) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage(
      "<select id='s' style='position:absolute;left:20px;top:20px;width:200px;font-size:16px'"
      " onchange=\"console.log('changed to ' + this.value)\">"
      "<option>one</option><option>two</option><option>three</option></select>"));
  Click(60, 30);
  ASSERT_TRUE(FClient.WaitFor([&] { return !FClient.FPopupShows.empty() && !FClient.FPopupSizes.empty(); }));
  TCefRect list;
  FClient.WaitFor([&] {
    list = FClient.FPopupSizes.back();
    return true;
  });
  EXPECT_TRUE(FClient.FPopupShows.front());
  EXPECT_NEAR(list.x, 20, 2);
  EXPECT_GT(list.y, 20);
  EXPECT_GE(list.width, 200 - 2);
  const auto popupPaint = FClient.WaitForPaint([](const TPaint& p) { return p.Kind == PET_POPUP; });
  ASSERT_TRUE(popupPaint);
  EXPECT_EQ(popupPaint->Width, list.width);
  EXPECT_EQ(popupPaint->Height, list.height);

  // The second of three options lies in the list's middle.
  Click(list.x + list.width / 2, list.y + list.height / 2);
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
  Click(50, 50, MBT_MIDDLE);
  EXPECT_TRUE(FClient.WaitForConsole("aux 1"));
}

TEST_F(EngineBackend, TheWheelScrollsThePageDownForNegativeDeltas) {
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(LoadPage("<div style='height:5000px'>tall</div>"));
  FEngine->SendMouseWheelEvent(TCefMouseEvent{100, 100, 0}, 0, -120);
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
  FEngine->SendKeyEvent(backspace);
  backspace.kind = KEYEVENT_KEYUP;
  FEngine->SendKeyEvent(backspace);
  EXPECT_TRUE(WaitUntil([&] { return Ask("document.getElementById('t').value") == "ab"; }, kEventTimeout));
}

// The mouse is the host's alone: a page, in the first renderer and in each one a load of another
// site brings, sees no mouse event and nothing hovered until the host moves the mouse, wherever
// the browser's own pointer rests.
TEST_F(EngineBackend, NoPageSeesAMouseTheHostDidNotMove) {
  THttpTestServer first("127.0.0.1"), second("127.0.0.2");
  const THttpResponse page{200, "text/html; charset=utf-8",
                           "<body style='margin:0'><div style='width:100vw;height:100vh'></div><script>"
                           "window.seen = [];"
                           "for (const type of ['mouseover', 'mousemove', 'mouseenter'])"
                           "  addEventListener(type, e => seen.push(type + ' ' + e.clientX + ' ' + e.clientY), true);"
                           "onload = () => requestAnimationFrame(() => requestAnimationFrame(() =>"
                           "  console.log('settled ' + location.host + ' [' + seen.join(';') + '] hovered ' +"
                           "              document.querySelectorAll(':hover').length)));"
                           "</script></body>",
                           {}};
  first.Serve("/", page);
  second.Serve("/", page);
  // The page's report once two frames have passed since what it waited for.
  const auto Settled = [this](size_t after) {
    std::string line;
    FClient.WaitFor([&] {
      for (size_t i = after; i < FClient.FConsole.size() && line.empty(); ++i)
        if (FClient.FConsole[i].Text.starts_with("settled ")) line = FClient.FConsole[i].Text;
      return !line.empty();
    });
    return line;
  };
  ASSERT_TRUE(StartBrowser());
  for (const THttpTestServer* site : {&first, &second, &first}) {
    SCOPED_TRACE(site->Origin());
    const size_t before = FClient.FConsole.size();
    FEngine->LoadURL(site->Url("/"));
    const std::string host = site->Origin().substr(std::string("http://").size());
    EXPECT_EQ(Settled(before), "settled " + host + " [] hovered 0");
  }
  // Resizes: a view that shrank moved the pointer when it rested at the view's far corner, and
  // the browser makes up a move when a view's bounds change under the pointer it last saw.
  for (const auto& [width, height] : {std::pair{500, 300}, std::pair{900, 700}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    FClient.SetViewSize(width, height);
    FEngine->WasResized();
    EXPECT_TRUE(PageShows("innerWidth + 'x' + innerHeight", size));
    const size_t before = FClient.FConsole.size();
    FEngine->ExecuteJavaScript(
        "requestAnimationFrame(() => requestAnimationFrame(() => console.log('settled ' + innerWidth + ' [' +"
        "  seen.join(';') + '] hovered ' + document.querySelectorAll(':hover').length)))",
        "", 1);
    EXPECT_EQ(Settled(before), "settled " + std::to_string(width) + " [] hovered 0");
  }
}

}  // namespace
}  // namespace lv
