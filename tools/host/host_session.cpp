/*
 * Ties one lanternview process to one host server and keeps their lifetimes in order: the server
 * listens first, the process is started against its port, and on the way out the process goes
 * before the server stops. Waits are predicates over the server's statistics. Commands pass
 * through Send, which records a delivered "Destroy" so that End does not repeat it.
 */
#include "host/host_session.h"

#include "host/commands.h"

namespace lv::host {

THostSession::THostSession(TLanternviewOptions AOptions, THostHandlers AHandlers) : FServer(std::move(AHandlers)) {
  AOptions.DrawPort = FServer.Port();
  FLanternview.emplace(std::move(AOptions));
  if (const int frameSocket = FLanternview->TakeFrameSocket(); frameSocket >= 0) FServer.ReceiveSharedFrames(frameSocket);
}

THostSession::~THostSession() {
  FLanternview.reset();
  FServer.Stop();
}

bool THostSession::WaitReady(std::chrono::milliseconds ATimeout) const {
  return FServer.WaitFor([](const THostStats& s) { return s.CommandLinkOpen && s.Frames > s.EmptyFrames; }, ATimeout);
}

bool THostSession::WaitForFrame(const std::function<bool(const TFrame&)>& APredicate,
                                std::chrono::milliseconds ATimeout) const {
  // The server checks this under its lock, so APredicate must not call back into the server. No
  // frame yet, the empty frame and a payload that does not decode all count as no match, and the
  // wait goes on.
  return FServer.WaitFor(
      [&](const THostStats& s) {
        if (!s.LastFrame || s.LastFrame->empty()) return false;
        try {
          return APredicate(TFrame::Decode(s.LastFrame));
        } catch (const TFrameError&) {
          return false;
        }
      },
      ATimeout);
}

void THostSession::Send(const std::string& AXml, std::chrono::milliseconds ATimeout) {
  FServer.SendCommand(AXml, ATimeout);
  // Reached only when the write did not throw, so End still sends "Destroy" after a failed
  // attempt.
  if (AXml == DestroyCommand()) FDestroySent = true;
}

size_t THostSession::SendAll(const std::vector<std::string>& ADocuments, std::chrono::milliseconds ATimeout,
                             const std::function<void(const std::string&)>& AOnError) {
  size_t failed = 0;
  for (const std::string& document : ADocuments) {
    try {
      Send(document, ATimeout);
    } catch (const std::exception& e) {
      ++failed;
      if (AOnError) AOnError(e.what());
    }
  }
  return failed;
}

TSessionEnd THostSession::End(std::chrono::milliseconds ALinkTimeout, std::chrono::milliseconds AExitTimeout,
                              const std::vector<std::string>& AFinal,
                              const std::function<void(const std::string&)>& AOnError) {
  TSessionEnd end;
  end.ExitCode = FLanternview->WaitExit(std::chrono::milliseconds(0));
  if (!end.ExitCode) {
    // "Destroy" is how lanternview is asked to quit, and it needs the command link, which a
    // lanternview that has just started may still lack.
    std::vector<std::string> documents = AFinal;
    if (!FDestroySent) documents.push_back(DestroyCommand());
    if (FServer.WaitFor([](const THostStats& s) { return s.CommandLinkOpen; }, ALinkTimeout)) {
      SendAll(documents, std::chrono::seconds(1), AOnError);
    } else {
      // Counts AFinal alone: with two final documents this is 2, although "Destroy" was held back
      // as well.
      end.Unsent = AFinal.size();
    }
    end.ExitCode = FLanternview->WaitExit(AExitTimeout);
    if (!end.ExitCode) {
      end.Killed = true;
      FLanternview->Kill();
      // Kill has already reaped it, so this fetches the stored result, -9 if SIGKILL ended it.
      end.ExitCode = FLanternview->WaitExit(std::chrono::milliseconds(0));
    }
  }
  // FLanternview is empty from here on, so Lanternview and Pid must not be called afterwards.
  FLanternview.reset();
  FServer.Stop();
  return end;
}

}  // namespace lv::host
