#pragma once
// The command link: a connection of its own, announced with "ACTN", on which the host sends XML
// command documents. One reader thread for the life of the process reads, decodes and parses
// each message and hands the document to the main thread, waiting until it has run. `Stop` joins
// it, so no document reaches the window after `Stop` returns.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/tcp.h"
#include "platform/xml/xml.h"

namespace lv {

class TXmlCommandControlThread;

// Runs a parsed document; sets `terminate` to stop the reader after it.
using TXmlCommandControlEvent =
    std::function<void(TXmlCommandControlThread* sender, const TXmlDocument& xml, bool& terminate)>;
// The hand-off to the main thread. `Run` runs work there and waits for it (an exception thrown
// there is thrown again here). `Abandon`, which `Stop` calls, makes a `Run` still waiting, or a
// later one, return without running its work: the main thread that stops the reader could never
// run it, and the join would wait for ever. Without `Abandon` the reader runs its commands itself.
struct TSynchronize {
  std::function<void(const std::function<void()>& work)> Run;
  std::function<void()> Abandon;
};

// A length prefix beyond this ends the command link instead of exhausting memory.
inline constexpr size_t kMaxCommandBytes = 64u << 20;

class TXmlCommandControlThread : public std::enable_shared_from_this<TXmlCommandControlThread> {
 public:
  // Connects and sends "ACTN" before it returns (throwing when either fails), then starts the
  // reader, which owns the object from then on. With `gateOpen` false every command but
  // "Destroy" waits for `OpenGate`: a host may send commands the moment the link opens, before
  // the browser that runs them exists. The reader takes no further document meanwhile, so what
  // waits is one document, and the order stays the host's.
  static std::shared_ptr<TXmlCommandControlThread> Create(const std::string& host, uint16_t port,
                                                          TXmlCommandControlEvent onCommand,
                                                          TSynchronize synchronize, bool gateOpen = true);
  // Lets waiting and later commands run. Any thread.
  void OpenGate();
  // Closes the link and joins the reader: once it returns no command runs any more. Any thread;
  // from inside a command it cannot join, and the reader ends when that command returns.
  void Stop();
  ~TXmlCommandControlThread();
  // The reader has ended (the link is closed).
  bool Finished() const { return FFinished.load(); }

 private:
  TXmlCommandControlThread(TXmlCommandControlEvent onCommand, TSynchronize synchronize);
  void Execute();
  void DoCommand(const TXmlDocument& document, bool& terminate);
  // False when Stop came first.
  bool WaitForGate();

  std::mutex FLinkLock;  // Stop's shutdown against the reader's final close
  TTcpSocket FTcpLink;
  TXmlCommandControlEvent FOnCommand;
  TSynchronize FSynchronize;
  std::mutex FJoinLock;  // one joiner at a time
  std::thread FReader;
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FFinished{false};
  std::mutex FGateLock;
  std::condition_variable FGateChanged;
  bool FGateOpen = true;
};

}  // namespace lv
