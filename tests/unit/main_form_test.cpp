/*
 * Runs the main window against a fake engine, with the test acting as the host at the other end of
 * the draw and command links. The window connects the draw link first and then tries to create the
 * browser, which the engine refuses while its Ready flag is off; a timer and the engine's own
 * notice lead to further attempts. Timers and queued work need the event loop, so tests wait with
 * ProcessEventsUntil. The last two tests start and stop the application object without a window.
 */
#include <gtest/gtest.h>

#include <thread>

#include "unit/fake_engine_fixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <chrono>
#include <unistd.h>

#include "app/main_form.h"
#include "hostlink/framing.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"

namespace lv {
namespace {

class MainFormTest : public TFakeEngineTest {
 protected:

};

TEST_F(MainFormTest, LayoutAndCaption) {
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  EXPECT_EQ(form.windowTitle().toStdString(), "Corvane 7: Chromium embedded framework (4_92)");
  EXPECT_EQ(form.width(), 734);
  EXPECT_EQ(form.height(), 523);
  EXPECT_EQ(form.paTop->geometry(), QRect(0, 0, 734, 33));
  EXPECT_EQ(form.edUrl->geometry(), QRect(4, 1, 621, 32));
  EXPECT_EQ(form.paDraw->geometry(), QRect(0, 33, 734, 490));
  EXPECT_EQ(form.paDraw->Width(), 734);
  EXPECT_EQ(form.paDraw->Height(), 490);
  EXPECT_EQ(form.edUrl->cursorPosition(), form.edUrl->text().size());

  form.resize(1000, 600);  // the surface and the URL box follow the window
  form.show();
  // The layout follows the new size through events, hence the wait. The surface gets what the top
  // panel leaves, 600 - 33 = 567, and the URL box grows with the window, 621 + (1000 - 734) = 887.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.paDraw->Width() == 1000; }));
  EXPECT_EQ(form.paDraw->Height(), 567);
  EXPECT_EQ(form.edUrl->width(), 887);
}

TEST_F(MainFormTest, BrowserCreationRetriesUntilTheEngineIsReady) {
  FEngine->Ready = false;
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  EXPECT_TRUE(form.InitBrowserCalled());
  EXPECT_FALSE(form.Chromium.Initialized());
  EXPECT_TRUE(form.tmWaitInit.isActive());
  EXPECT_EQ(form.tmWaitInit.interval(), 300);
  // Attempts may have been made by now, so a retry shows as growth of this counter, not as a fixed
  // number.
  const int attempts = FEngine->CreateBrowserAttempts();

  ASSERT_TRUE(ProcessEventsUntil([&] { return FEngine->CreateBrowserAttempts() > attempts; }));
  EXPECT_TRUE(form.tmWaitInit.isActive());  // still not ready: try again
  FEngine->Ready = true;
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.Chromium.Initialized(); }));
  EXPECT_FALSE(form.tmWaitInit.isActive());
  EXPECT_EQ(FEngine->BrowserSettings().BackgroundColor, 0xFFFFFFFFu);
}

TEST_F(MainFormTest, TheBrowserIsCreatedWhenTheEngineSaysItIsReadyNotAtTheNextRetry) {
  FEngine->Ready = false;
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  ASSERT_TRUE(form.tmWaitInit.isActive());
  form.tmWaitInit.start(3'600'000);  // the fallback is out of the picture
  // Ready has to be on before the engine gives its notice: with the timer an hour away, an attempt
  // refused now would not be repeated in time.
  FEngine->Ready = true;
  // From another thread, as the engine says it.
  std::thread([settings = FEngine->Settings()] { settings.OnContextInitialized(); }).join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return form.Chromium.Initialized(); }));
  EXPECT_FALSE(form.tmWaitInit.isActive());
}

TEST_F(MainFormTest, DrawLinkComesBeforeTheBrowser) {
  TTcpListener host;
  const TCommandLine commandLine({"lanternview", "-drawPort=" + std::to_string(host.Port())});
  TfmMain form(commandLine, *FApp);
  // The form connected inside its constructor, before this call. A listening socket queues such a
  // connection, so one thread can play both sides.
  TTcpSocket draw = host.Accept(5000);
  ASSERT_TRUE(draw.IsOpen());
  EXPECT_EQ(ReadMessage(draw, 16).Payload, (std::vector<uint8_t>{'D', 'R', 'A', 'W'}));
  EXPECT_TRUE(form.Chromium.Initialized());
  EXPECT_EQ(FEngine->Calls().front(), "CreateBrowser");
}

// A host sends commands the moment the command link opens; the browser may come later. They must
// run once it exists, in the host's order, not be dropped.
TEST_F(MainFormTest, CommandsSentBeforeTheBrowserRunOnceItExists) {
  FEngine->Ready = false;
  TTcpListener host;
  const TCommandLine commandLine({"lanternview", "-drawPort=" + std::to_string(host.Port())});
  TfmMain form(commandLine, *FApp);
  TTcpSocket draw = host.Accept(5000);
  ReadMessage(draw, 16);
  // The links are told apart by order and greeting: the draw link arrives first, this one second
  // with its own four letters.
  TTcpSocket commands = host.Accept(5000);
  ASSERT_EQ(ReadMessage(commands, 16).Payload, (std::vector<uint8_t>{'A', 'C', 'T', 'N'}));
  WriteMessage(commands, "<WindowSize><WndSzX>300</WndSzX><WndSzY>200</WndSzY></WindowSize>");
  WriteMessage(commands, "<LoadWEBURL><WEBURL>http://early.test/</WEBURL></LoadWEBURL>");
  // A retry of the browser's creation while the commands are on their way changes nothing.
  const int attempts = FEngine->CreateBrowserAttempts();
  ASSERT_TRUE(ProcessEventsUntil([&] { return FEngine->CreateBrowserAttempts() > attempts; }));
  EXPECT_FALSE(form.Chromium.Initialized());

  FEngine->Ready = true;
  // Gives the index of a call, or the log's size if it is absent. The size is not less than any
  // index, so a missing CreateBrowser or WasResized fails the comparisons below; LoadURL is known
  // to be there from the wait.
  const auto position = [&](const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const auto calls = FEngine->Calls();
    return position(calls, "LoadURL http://early.test/") < static_cast<long>(calls.size());
  }));
  const auto calls = FEngine->Calls();
  EXPECT_LT(position(calls, "CreateBrowser"), position(calls, "WasResized"));
  EXPECT_LT(position(calls, "WasResized"), position(calls, "LoadURL http://early.test/"));
  EXPECT_EQ(form.paDraw->Width(), 300);
}

TEST_F(MainFormTest, RefusedDrawLinkLeavesTheWindowWithoutBrowser) {
  uint16_t port;
  {
    // The listener closes at the end of the block, which leaves a port number that was just valid
    // but has nobody listening.
    TTcpListener gone;
    port = gone.Port();
  }
  // The test names its own process as the parent, one that is sure to be running.
  const TCommandLine commandLine(
      {"lanternview", "-drawPort=" + std::to_string(port), "-parentID=" + std::to_string(::getpid())});
  ::testing::internal::CaptureStderr();
  TfmMain form(commandLine, *FApp);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("lanternview: the window goes on without a browser: ")) << said;
  EXPECT_TRUE(form.WatchdogArmed());  // armed all the same, so an orphan cannot linger
  EXPECT_FALSE(form.InitBrowserCalled());
  EXPECT_EQ(FEngine->CreateBrowserAttempts(), 0);
  // With no attempt made and no timer running, nothing is left that would create the browser
  // later.
  EXPECT_FALSE(form.tmWaitInit.isActive());
}

TEST_F(MainFormTest, EnginePaintsBecomeFramesOnTheDrawLink) {
  TTcpListener host;
  const TCommandLine commandLine({"lanternview", "-drawPort=" + std::to_string(host.Port())});
  TfmMain form(commandLine, *FApp);
  TTcpSocket draw = host.Accept(5000);
  ReadMessage(draw, 16);
  std::vector<uint8_t> white(734 * 490 * 4, 0xFF);
  const TCefRect all{0, 0, 734, 490};
  FEngine->Client()->EnginePaint(PET_VIEW, std::span(&all, 1), white.data(), 734, 490);
  const TMessageRead frame = ReadMessage(draw, 4 << 20);
  // The size fits a 54-byte header and 3 bytes per pixel with rows padded to a multiple of 4: 734
  // * 3 = 2202 becomes 2204, and 2204 * 490 + 54 = 1080014. Index 54 is therefore the first pixel
  // byte, white as painted, although the engine supplied 4 bytes per pixel.
  ASSERT_EQ(frame.Payload.size(), 1080014u);
  EXPECT_EQ(frame.Payload[54], 0xFF);
  // The first paint created the buffer: the resize step runs once more and asks for a repaint.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const auto calls = FEngine->Calls();
    return std::find(calls.begin(), calls.end(), "Invalidate 0") != calls.end();
  }));
}

TEST_F(MainFormTest, WindowSizeIsClampedToWhatTheEngineCanRender) {
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  // Width and height are clamped separately, so INT32_MAX by INT32_MIN becomes kMaxViewWidth by 1.
  // The lower bound is 1, not 0, so the surface keeps at least one pixel.
  const struct {
    int32_t width, height, expectedWidth, expectedHeight;
  } cases[] = {
      {400, 300, 400, 300},
      {-5, 0, 1, 1},
      {INT32_MAX, INT32_MIN, kMaxViewWidth, 1},
      {kMaxViewWidth + 1, kMaxViewHeight + 1, kMaxViewWidth, kMaxViewHeight},
  };
  for (const auto& c : cases) {
    form.SetDrawSize(c.width, c.height);
    EXPECT_EQ(form.paDraw->Width(), c.expectedWidth) << c.width;
    EXPECT_EQ(form.paDraw->Height(), c.expectedHeight) << c.height;
  }
  form.resize(900, 700);  // the surface no longer follows the window
  EXPECT_EQ(form.paDraw->Width(), kMaxViewWidth);
}

TEST_F(MainFormTest, DestructionClosesTheDrawLinkAndStopsTheWatchdog) {
  TTcpListener host;
  TTcpSocket draw;
  {
    const TCommandLine commandLine(
        {"lanternview", "-drawPort=" + std::to_string(host.Port()), "-parentID=" + std::to_string(::getpid())});
    TfmMain form(commandLine, *FApp);
    draw = host.Accept(5000);
    ASSERT_TRUE(draw.IsOpen());
    ASSERT_TRUE(form.WatchdogArmed());
  }
  // The greeting must be read first, or ReadSome would return its bytes instead of the 0 that
  // marks the end of the stream.
  ReadMessage(draw, 16);
  uint8_t byte;
  EXPECT_EQ(draw.ReadSome(std::span(&byte, 1)), 0u);  // the host sees the draw link end
}

TEST_F(MainFormTest, EnterInTheUrlBoxLoadsItsText) {
  const TCommandLine commandLine({"lanternview"});
  TfmMain form(commandLine, *FApp);
  form.show();
  // The key event is sent, not posted, so the box has handled it on return and the log can be read
  // at once.
  const auto pressEnter = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(form.edUrl, &press);
    return press.isAccepted();
  };

  // The characters &, < and > must reach the engine as typed; the box's text is not escaped like a
  // host message.
  const std::string url = "file:///tmp/a&b<c>.html";
  form.edUrl->setText(QString::fromStdString(url));
  form.edUrl->setFocus();
  FEngine->ClearCalls();
  pressEnter();
  auto calls = FEngine->Calls();
  // The box's load carries no host headers: the engine hears them cleared before the navigation.
  const auto cleared = std::find(calls.begin(), calls.end(), "SetExtraHeaders");
  const auto load = std::find(calls.begin(), calls.end(), "LoadURL " + url);
  // This check gives the next one its meaning: if the load were missing, its iterator would be the
  // end, and a header call found anywhere would pass as earlier.
  EXPECT_NE(load, calls.end());
  EXPECT_LT(cleared, load);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Focus on"), calls.end());

  // An empty box loads nothing and the box keeps the focus.
  form.edUrl->clear();
  form.edUrl->setFocus();
  FEngine->ClearCalls();
  ::testing::internal::CaptureStderr();
  pressEnter();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("lanternview: the address box loads nothing")) << said;
  calls = FEngine->Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("LoadURL"); }), 0);
}

// The window is destroyed after the engine stops and before the backend object goes: stopping
// must be possible apart from destruction, and only an engine that started is stopped.
TEST(StartMainProcess, ShutdownStopsOnlyAStartedEngine) {
  const std::vector<std::string> subProcess{"lanternview", "--type=gpu-process"};
  const std::vector<std::string> browserProcess{"lanternview"};
  for (const auto* arguments : {&subProcess, &browserProcess}) {
    auto engine = std::make_unique<TFakeEngine>();
    // Taken before the move, since the pointer is empty afterwards. The application owns the
    // engine, so the reference holds until the end of this pass.
    const TFakeEngine& fake = *engine;
    TCefApplication app(std::move(engine));
    const bool started = static_cast<bool>(app.StartMainProcess(*arguments));
    EXPECT_EQ(started, arguments == &browserProcess);
    app.Shutdown();
    EXPECT_EQ(fake.WasShutDown(), started);
    EXPECT_FALSE(app.Backend().BrowserExists());  // the backend object outlives the stop
  }
}

TEST(StartMainProcess, SubProcessAndMissingEngine) {
  {
    auto engine = std::make_unique<TFakeEngine>();
    TCefApplication app(std::move(engine));
    const auto started = app.StartMainProcess({"lanternview", "--type=renderer"});
    ASSERT_FALSE(started);
    // A child process is reported as an error with its own code, so the caller can tell it from a
    // failed start.
    EXPECT_EQ(started.Error().Code, TErrorCode::SubProcess);
  }
  {
    auto engine = std::make_unique<TFakeEngine>();
    // Has to be set before the engine is handed over. Its text must survive into the error the
    // caller prints.
    engine->StartResult =
        TError{TErrorCode::NotFound, "cannot start the engine: no Chromium at /x/chromium or /usr/lib/chromium/chromium"};
    TCefApplication app(std::move(engine));
    const auto started = app.StartMainProcess({"lanternview"});
    ASSERT_FALSE(started);
    EXPECT_NE(ToString(started.Error()).find("no Chromium"), std::string::npos);
  }
}

}  // namespace
}  // namespace lv
