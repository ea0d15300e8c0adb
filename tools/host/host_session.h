#pragma once
// One run of lanternview under a host: the host server, lanternview started against it, the
// commands sent to it, waits on what it has sent, and its orderly end. The CLI and the
// benchmarks run lanternview through this.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Sibling includes by bare name resolve both here and under include/lanternview/ once installed.
#include "frame.h"
#include "host_server.h"
#include "lanternview_process.h"

namespace lv::host {

// How a session ended.
struct TSessionEnd {
  std::optional<int> ExitCode;  // nullopt: lanternview could not be reaped
  bool Killed = false;          // it did not quit within the exit timeout
  size_t Unsent = 0;            // final documents held back: no command link came (a failed write
                                // goes to the error handler instead)
};

class THostSession {
 public:
  // Starts listening, then starts lanternview with its -drawPort set to the server's port; with
  // SharedMemoryFrames the server reads the frame socket too, and the statistics count its frames.
  // Throws TProcessError when lanternview cannot be started.
  THostSession(TLanternviewOptions AOptions, THostHandlers AHandlers = {});
  THostSession(const THostSession&) = delete;
  THostSession& operator=(const THostSession&) = delete;
  // Kills a lanternview still running, then stops the server.
  ~THostSession();

  THostServer& Server() { return FServer; }
  TLanternview& Lanternview() { return *FLanternview; }
  uint16_t Port() const { return FServer.Port(); }
  pid_t Pid() const { return FLanternview->Pid(); }

  bool WaitFor(const std::function<bool(const THostStats&)>& APredicate, std::chrono::milliseconds ATimeout) const {
    return FServer.WaitFor(APredicate, ATimeout);
  }
  // The command link is open and a picture (not the empty frame) has come: from now on the
  // browser takes commands.
  bool WaitReady(std::chrono::milliseconds ATimeout) const;
  // Until the latest picture satisfies APredicate; frames that came and went between two looks
  // are not offered.
  bool WaitForFrame(const std::function<bool(const TFrame&)>& APredicate, std::chrono::milliseconds ATimeout) const;
  // Throws TNetError as THostServer::SendCommand does; a sent "Destroy" is remembered for End.
  void Send(const std::string& AXml, std::chrono::milliseconds ATimeout = std::chrono::seconds(10));
  // Sends each document, reporting a failed one to AOnError and going on with the next.
  // Returns how many failed.
  size_t SendAll(const std::vector<std::string>& ADocuments, std::chrono::milliseconds ATimeout,
                 const std::function<void(const std::string&)>& AOnError);
  bool DestroySent() const { return FDestroySent; }

  // The orderly end: waits up to ALinkTimeout for a command link, sends AFinal and then
  // "Destroy" unless it went already, waits up to AExitTimeout for lanternview to quit and kills
  // it when it does not. Then stops the server. A lanternview that has already ended is only
  // reaped.
  TSessionEnd End(std::chrono::milliseconds ALinkTimeout, std::chrono::milliseconds AExitTimeout,
                  const std::vector<std::string>& AFinal = {},
                  const std::function<void(const std::string&)>& AOnError = {});

 private:
  THostServer FServer;
  std::optional<TLanternview> FLanternview;
  bool FDestroySent = false;
};

}  // namespace lv::host
