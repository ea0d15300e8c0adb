#include "hostlink/command_link.h"

#include <cstdio>
#include <thread>

#include "hostlink/framing.h"
#include "platform/text/codepage.h"

namespace lv {

TXmlCommandControlThread::TXmlCommandControlThread(TXmlCommandControlEvent onCommand, TSynchronize synchronize)
    : FOnCommand(std::move(onCommand)), FSynchronize(std::move(synchronize)) {}

std::shared_ptr<TXmlCommandControlThread> TXmlCommandControlThread::Create(const std::string& host, uint16_t port,
                                                                           TXmlCommandControlEvent onCommand,
                                                                           TSynchronize synchronize) {
  std::shared_ptr<TXmlCommandControlThread> self(
      new TXmlCommandControlThread(std::move(onCommand), std::move(synchronize)));
  self->FTcpLink.Connect(host, port);
  WriteMessage(self->FTcpLink, ToHostCodePage(kTagAction));
  // The thread keeps the object alive; nothing joins it, and the end of the process ends it.
  std::thread([self] { self->Execute(); }).detach();
  return self;
}

void TXmlCommandControlThread::Stop() {
  FStopped = true;
  std::lock_guard lock(FLinkLock);
  FTcpLink.Shutdown();
}

void TXmlCommandControlThread::Execute() {
  try {
    bool terminate = false;
    while (!terminate && !FStopped) {
      const TMessageRead message = ReadMessage(FTcpLink, kMaxCommandBytes);
      if (FStopped) break;
      if (!message.Payload.empty()) {
        const std::string text = FromHostCodePage(
            std::string_view(reinterpret_cast<const char*>(message.Payload.data()), message.Payload.size()));
        const TXmlDocument document = TXmlDocument::Parse(text);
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
  FSynchronize([&] { FOnCommand(this, document, localTerminate); });
  terminate = localTerminate;
}

}  // namespace lv
