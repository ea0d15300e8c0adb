#include "hostlink/command_link.h"

#include <cstdio>

#include "hostlink/command_vocabulary.h"
#include "hostlink/framing.h"
#include "platform/text/codepage.h"
#include "platform/text/markup.h"

namespace lv {

namespace {
// The link this thread reads for, and the link whose command runs on this thread now: Stop called
// from either must not join.
thread_local const TXmlCommandControlThread* tReaderOf = nullptr;
thread_local const TXmlCommandControlThread* tRunningCommandOf = nullptr;

class TRunningCommand {
 public:
  explicit TRunningCommand(const TXmlCommandControlThread* link) : FOuter(tRunningCommandOf) {
    tRunningCommandOf = link;
  }
  ~TRunningCommand() { tRunningCommandOf = FOuter; }
  TRunningCommand(const TRunningCommand&) = delete;
  TRunningCommand& operator=(const TRunningCommand&) = delete;

 private:
  const TXmlCommandControlThread* FOuter;
};
}  // namespace

TXmlCommandControlThread::TXmlCommandControlThread(TXmlCommandControlEvent onCommand, TSynchronize synchronize)
    : FOnCommand(std::move(onCommand)), FSynchronize(std::move(synchronize)) {}

std::shared_ptr<TXmlCommandControlThread> TXmlCommandControlThread::Create(const std::string& host, uint16_t port,
                                                                           TXmlCommandControlEvent onCommand,
                                                                           TSynchronize synchronize,
                                                                           bool gateOpen) {
  std::shared_ptr<TXmlCommandControlThread> self(
      new TXmlCommandControlThread(std::move(onCommand), std::move(synchronize)));
  self->FGateOpen = gateOpen;
  self->FTcpLink.Connect(host, port);
  WriteMessage(self->FTcpLink, ToHostCodePage(kTagAction));
  // The thread keeps the object alive until it ends, so the last reference may be its own.
  self->FReader = std::thread([self] { self->Execute(); });
  return self;
}

TXmlCommandControlThread::~TXmlCommandControlThread() {
  // Only the reader itself can hold the last reference while it runs; any other owner finds it
  // ended and the join immediate.
  if (!FReader.joinable()) return;
  if (tReaderOf == this) {
    FReader.detach();
  } else {
    FReader.join();
  }
}

void TXmlCommandControlThread::OpenGate() {
  {
    std::lock_guard lock(FGateLock);
    FGateOpen = true;
  }
  FGateChanged.notify_all();
}

bool TXmlCommandControlThread::WaitForGate() {
  std::unique_lock lock(FGateLock);
  FGateChanged.wait(lock, [this] { return FGateOpen || FStopped; });
  return !FStopped;
}

void TXmlCommandControlThread::Stop() {
  {
    // Under the gate's lock, so a reader about to wait at the gate cannot miss it.
    std::lock_guard lock(FGateLock);
    FStopped = true;
  }
  FGateChanged.notify_all();
  {
    std::lock_guard lock(FLinkLock);
    FTcpLink.Shutdown();
  }
  if (FSynchronize.Abandon) FSynchronize.Abandon();
  if (tReaderOf == this || tRunningCommandOf == this) return;
  std::lock_guard lock(FJoinLock);
  if (FReader.joinable()) FReader.join();
}

void TXmlCommandControlThread::Execute() {
  tReaderOf = this;
  try {
    bool terminate = false;
    while (!terminate && !FStopped) {
      const TMessageRead message = ReadMessage(FTcpLink, kMaxCommandBytes);
      if (FStopped) break;
      if (!message.Payload.empty()) {
        const std::string text = FromHostCodePage(
            std::string_view(reinterpret_cast<const char*>(message.Payload.data()), message.Payload.size()));
        const TXmlDocument document = TXmlDocument::Parse(text);
        // "Destroy" needs no browser and must end the program at once, whatever else waits.
        const bool destroy = EqualsIgnoringAsciiCase(document.Root().NodeName(), kDestroyRoot);
        if (!destroy && !WaitForGate()) break;
        DoCommand(document, terminate);
      }
      // After the host's close every read would report it at once: stop instead of spinning.
      if (message.PeerClosed) break;
    }
  } catch (const std::exception& e) {
    // A malformed document, a failed command or a broken link ends the reader; frames go on. The
    // host learns why only from here.
    if (!FStopped) std::fprintf(stderr, "lanternview: the command link closed: %s\n", e.what());
  } catch (...) {
  }
  // Closed, not only shut down: unread bytes then reset the connection, so a host still writing
  // (a message over the limit, commands after a bad one) gets an error instead of a full window.
  {
    std::lock_guard lock(FLinkLock);
    FTcpLink.Close();
  }
  FFinished = true;
}

void TXmlCommandControlThread::DoCommand(const TXmlDocument& document, bool& terminate) {
  if (!FOnCommand) return;
  bool localTerminate = terminate;
  const auto work = [&] {
    // A hand-off that Stop overtook runs nothing.
    if (FStopped) return;
    const TRunningCommand running(this);
    FOnCommand(this, document, localTerminate);
  };
  if (FSynchronize.Run) {
    FSynchronize.Run(work);
  } else {
    work();
  }
  terminate = localTerminate;
}

}  // namespace lv
