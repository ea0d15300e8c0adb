// The hand-off from the command link's reader to the main thread, and the reader's join: the main
// thread runs these tests and pumps its own events, as the window's event loop would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "hostlink/command_link.h"
#include "hostlink/framing.h"
#include "platform/ui/application.h"

namespace lv {
namespace {

using namespace std::chrono_literals;

// Runs the main thread's events until `done` holds or five seconds pass.
template <typename TPredicate>
bool PumpUntil(TPredicate done) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(RunOnMainThread, RunsTheWorkOnTheMainThreadAndCarriesItsExceptionBack) {
  const struct {
    const char* name;
    bool fail;
  } cases[] = {{"returns", false}, {"throws", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QObject context;
    std::thread::id ranOn;
    std::string caught = "nothing";
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      try {
        RunOnMainThread(&context, [&] {
          ranOn = std::this_thread::get_id();
          if (c.fail) throw std::runtime_error("from the main thread");
        });
        caught = "";
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
      returned = true;
    });
    const bool done = PumpUntil([&] { return returned.load(); });
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(caught, c.fail ? "from the main thread" : "");
  }
}

// Abandons the hand-off when its work arrives on the main thread, before that work is delivered:
// the waiter is then certainly waiting, and the work certainly queued. The context is a bare
// object that gets no event but the posted work; the event is not read, since it was made on the
// posting thread and only the toolkit's queue, which the thread sanitizer cannot see, orders that.
class TAbandonOnArrival : public QObject {
 public:
  explicit TAbandonOnArrival(TMainThreadHandOff& AHandOff) : FHandOff(AHandOff) {}
  bool eventFilter(QObject*, QEvent*) override {
    FHandOff.Abandon();
    return false;
  }

 private:
  TMainThreadHandOff& FHandOff;
};

// The main thread, busy stopping, never runs the queued work: Abandon must release the waiter, and
// the work must stay unrun even when its event is delivered afterwards.
TEST(MainThreadHandOff, AbandonReleasesAWaiterWithoutRunningItsWork) {
  QObject context;
  TMainThreadHandOff handOff(&context);
  TAbandonOnArrival filter(handOff);
  context.installEventFilter(&filter);
  std::atomic<bool> ran{false}, returned{false};
  bool result = true;
  std::thread worker([&] {
    result = handOff.Run([&] { ran = true; });
    returned = true;
  });
  const bool done = PumpUntil([&] { return returned.load(); });
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  // Later hand-offs return at once, without posting anything.
  EXPECT_FALSE(handOff.Run([&] { ran = true; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

// A reader waiting in the hand-off when the main thread stops it: Stop returns (no deadlock), the
// reader has ended, and the document it read never reaches the main thread.
class CommandLinkJoinTest : public ::testing::Test {
 protected:
  void Start() {
    auto handOff = std::make_shared<TMainThreadHandOff>(&FContext);
    FLink = TXmlCommandControlThread::Create(
        "127.0.0.1", FHost.Port(),
        [this](TXmlCommandControlThread* sender, const TXmlDocument& xml, bool&) {
          FRan.push_back(xml.Root().NodeName());
          if (xml.Root().NodeName() == "StopHere") sender->Stop();
        },
        {[this, handOff](const std::function<void()>& work) {
           ++FHandedOff;
           handOff->Run(work);
         },
         [handOff] { handOff->Abandon(); }});
    FSocket = FHost.Accept(5000);
    ASSERT_TRUE(FSocket.IsOpen());
    ASSERT_EQ(ReadMessage(FSocket, 16).Payload.size(), 4u);
  }

  QObject FContext;
  TTcpListener FHost;
  TTcpSocket FSocket;
  std::shared_ptr<TXmlCommandControlThread> FLink;
  std::atomic<int> FHandedOff{0};
  std::vector<std::string> FRan;  // main thread only
};

TEST_F(CommandLinkJoinTest, StopReleasesAReaderWaitingForTheMainThread) {
  Start();
  WriteMessage(FSocket, "<Late/>");
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (FHandedOff.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_EQ(FHandedOff.load(), 1);
  FLink->Stop();
  EXPECT_TRUE(FLink->Finished());
  QCoreApplication::processEvents();
  EXPECT_TRUE(FRan.empty());
  EXPECT_EQ(FHandedOff.load(), 1);
}

// A command that stops its own link runs on the main thread while the reader waits for it: Stop
// cannot join there, and the reader still ends once the command returns.
TEST_F(CommandLinkJoinTest, StopFromInsideACommandDoesNotDeadlock) {
  Start();
  WriteMessage(FSocket, "<StopHere/>");
  WriteMessage(FSocket, "<After/>");
  ASSERT_TRUE(PumpUntil([&] { return FLink->Finished(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(FRan, (std::vector<std::string>{"StopHere"}));
}

}  // namespace
}  // namespace lv
