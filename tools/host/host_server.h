#pragma once
// The host's side of the host link: one listener on 127.0.0.1 that lanternview connects to,
// telling the draw link, the command link and console links apart by their first message.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Sibling includes by bare name resolve both here and under include/lanternview/ once installed.
#include "shared_frames.h"

namespace lv {
class TTcpListener;
}

namespace lv::host {

struct TConsoleMessage {
  uint64_t Id = 0;            // 1, 2, ... in order of arrival
  size_t Link = 0;            // the connection's place among all accepted, which is the order sent
  std::string Text;           // the text after "CMSG", converted from the link's encoding to UTF-8
  std::vector<uint8_t> Wire;  // every byte the connection carried: the message, then anything after it
  bool PeerClosed = false;    // lanternview has closed the connection, so Wire is complete
};

// A complete message's length prefix follows from its payload, so the "Head" fields hold the
// exact bytes that came first on the wire.
struct THostStats {
  size_t Connections = 0;  // accepted, of any kind
  size_t DrawLinks = 0;
  size_t CommandLinks = 0;
  size_t ConsoleLinks = 0;
  size_t UnknownLinks = 0;  // first message incomplete or with no known tag
  std::vector<uint8_t> DrawHead;     // first message of the first draw link
  std::vector<uint8_t> CommandHead;  // first message of the first command link
  std::vector<uint8_t> UnknownHead;  // payload of the latest unknown link's first message
  size_t DrawAcceptIndex = 0;        // 1-based place of the first draw link among all connections; 0: none
  size_t CommandAcceptIndex = 0;
  bool DrawLinkOpen = false;
  bool CommandLinkOpen = false;

  // Frames of either transport: messages after "DRAW" and FRAMs on the frame socket.
  size_t Frames = 0;  // empty ones included
  size_t EmptyFrames = 0;
  uint64_t FrameBytes = 0;  // their BMP payload bytes (of the copies, for shared-memory frames)
  // The latest picture as a BMP payload, whichever transport brought it (copied from shared
  // memory unless the host asked for no copies).
  std::shared_ptr<const std::vector<uint8_t>> LastFrame;
  std::string DrawError;  // why a draw link's reader stopped, other than an orderly close

  // The frame socket (ReceiveSharedFrames).
  bool FrameSocketOpen = false;
  bool FrameSocketEnded = false;  // after end-of-file: BMP frames come on the draw link instead
  size_t Rings = 0;
  uint32_t RingBuffers = 0;      // of the latest ring
  size_t SharedFrames = 0;       // FRAMs, empty views included
  std::string FrameSocketError;  // why the host gave the socket up: lanternview broke its rules

  uint64_t CommandBytesReceived = 0;  // lanternview never sends anything after "ACTN"

  size_t ConsoleMessages = 0;
  std::deque<TConsoleMessage> Console;  // the latest kKeptConsoleMessages
  static constexpr size_t kKeptConsoleMessages = 4096;
};

struct THostHandlers {
  // Every frame message's payload, the empty one included; called on that draw link's reader.
  std::function<void(const std::shared_ptr<const std::vector<uint8_t>>&)> OnFrame;
  // Every shared-memory frame, on the frame socket's reader; keep (a copy of) it to hold its
  // buffer. OnFrame sees the BMP copy of it first, when copies are made.
  std::function<void(TSharedFrame)> OnSharedFrame;
  std::function<void(const TConsoleMessage&)> OnConsole;
  // After every change of the statistics. Handlers run on the server's threads, never under its
  // lock, and must not call Stop.
  std::function<void()> OnChange;
};

class THostServer {
 public:
  // Listens on 127.0.0.1 at a free port and starts accepting at once.
  explicit THostServer(THostHandlers AHandlers = {});
  THostServer(const THostServer&) = delete;
  THostServer& operator=(const THostServer&) = delete;
  ~THostServer();

  uint16_t Port() const;
  // AWithConsole false leaves Console empty, for callers that poll often.
  THostStats Stats(bool AWithConsole = true) const;
  // Waits until APredicate holds for the statistics (checked under the lock at every change);
  // false when it still does not at the deadline.
  bool WaitFor(const std::function<bool(const THostStats&)>& APredicate,
               std::chrono::milliseconds ATimeout) const;

  // Waits up to ATimeout for an open command link, then sends the UTF-8 document converted to
  // the link's text encoding. Thread-safe. Throws TNetError, a std::runtime_error, when there is
  // no command link or the write fails, or when lanternview reads nothing of it for ATimeout.
  void SendCommand(std::string_view AXml, std::chrono::milliseconds ATimeout = std::chrono::seconds(10));
  // The payload unconverted, for malformed and empty messages.
  void SendRaw(std::span<const uint8_t> APayload, std::chrono::milliseconds ATimeout = std::chrono::seconds(10));

  // Reads frames from the host's end of a frame socket (TLanternview::TakeFrameSocket), which it
  // takes over; a frame socket given earlier is closed first. With ACopyPictures each frame is
  // also copied into a BMP payload for OnFrame and LastFrame, so that the statistics and the
  // waits on pictures work as for the draw link; a host that only wants the shared pixels says
  // false.
  void ReceiveSharedFrames(int AFd, bool ACopyPictures = true);

  // Closes every draw link; bytes still unread are discarded, as a host that goes away would.
  void CloseDrawLink();
  void CloseCommandLink();
  // A paused host reads no frames, so lanternview's writes back up.
  void PauseDrawReading(bool APause);
  // Closes the listener and every link and joins all threads. Idempotent.
  void Stop();

 private:
  struct TConnection;
  void AcceptLoop();
  void Serve(const std::shared_ptr<TConnection>& AConnection);
  void ServeDraw(TConnection& AConnection, std::vector<uint8_t> AHead);
  void ServeCommand(const std::shared_ptr<TConnection>& AConnection, std::vector<uint8_t> AHead);
  void ServeConsole(TConnection& AConnection, std::vector<uint8_t> AHead);
  void ReapFinished();
  void TakeSharedFrame(TSharedFrame AFrame, bool ACopyPictures);
  template <class TChange>
  void Update(TChange&& AChange);

  THostHandlers FHandlers;
  std::unique_ptr<TTcpListener> FListener;  // behind a pointer: the installed headers stay free of ours
  mutable std::mutex FMutex;  // everything below but FSendMutex, and shutdown/close of sockets
  mutable std::condition_variable FChanged;
  mutable THostStats FStats;
  std::list<std::shared_ptr<TConnection>> FConnections;
  std::shared_ptr<TConnection> FCommandLink;
  bool FDrawPaused = false;
  uint64_t FNextConsoleId = 1;
  std::atomic<bool> FStopping{false};
  std::mutex FSendMutex;  // one command written at a time
  std::thread FAcceptThread;
  std::mutex FReceiverMutex;  // FReceiver; never taken by the receiver's own thread
  std::unique_ptr<TSharedFrameReceiver> FReceiver;
};

}  // namespace lv::host
