#pragma once
// The command link: a connection of its own, announced with "ACTN", on which the host sends XML
// command documents. One reader thread for the life of the process reads, decodes and parses
// each message and hands the document to the main thread, waiting until it has run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/tcp.h"
#include "platform/xml/xml.h"

namespace lv {

class TXmlCommandControlThread;

// Runs a parsed document; sets `terminate` to stop the reader after it.
using TXmlCommandControlEvent =
    std::function<void(TXmlCommandControlThread* sender, const TXmlDocument& xml, bool& terminate)>;
// Runs work on the main thread and waits for it; an exception thrown there is thrown again here.
using TSynchronize = std::function<void(const std::function<void()>& work)>;

// A length prefix beyond this ends the command link instead of exhausting memory.
inline constexpr size_t kMaxCommandBytes = 64u << 20;

class TXmlCommandControlThread : public std::enable_shared_from_this<TXmlCommandControlThread> {
 public:
  // Connects and sends "ACTN" before it returns (throwing when either fails), then starts the
  // reader, which owns the object from then on.
  static std::shared_ptr<TXmlCommandControlThread> Create(const std::string& host, uint16_t port,
                                                          TXmlCommandControlEvent onCommand,
                                                          TSynchronize synchronize);
  // Closes the link; the reader ends without running anything more. Any thread.
  void Stop();
  // The reader has ended (the link is closed).
  bool Finished() const { return FFinished.load(); }

 private:
  TXmlCommandControlThread(TXmlCommandControlEvent onCommand, TSynchronize synchronize);
  void Execute();
  void DoCommand(const TXmlDocument& document, bool& terminate);

  std::mutex FLinkLock;  // Stop's shutdown against the reader's final close
  TTcpSocket FTcpLink;
  TXmlCommandControlEvent FOnCommand;
  TSynchronize FSynchronize;
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FFinished{false};
};

}  // namespace lv
