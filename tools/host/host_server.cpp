/*
 * Accepts lanternview's connections and gives each one a thread, which reads the first message and
 * serves the link as draw, command or console by its tag. Frames may also come through a
 * shared-memory receiver. Both paths call the handlers and record what happened in FStats, guarded
 * by FMutex; FChanged wakes those who wait for a change. Commands go the other way, from the
 * caller's thread through the current command link. Handlers run on the threads that serve the
 * links, so they must not call Stop, which joins those threads.
 */
#include "host/host_server.h"

#include <algorithm>

#include "hostlink/framing.h"
#include "platform/net/tcp.h"
#include "platform/text/codepage.h"

namespace lv::host {
namespace {

constexpr size_t kFirstMessageLimit = 16u << 20;
constexpr size_t kFrameLimit = 512u << 20;
// A console link carries one message; anything after it is recorded up to this bound.
constexpr size_t kConsoleTrailLimit = 64u << 10;
// Counts failures in a row, as each accepted connection sets the count back to zero.
constexpr int kAcceptErrorLimit = 1000;

// Puts the length back in front of a payload, so that the recorded heads and console messages hold
// the bytes as they were framed on the link.
std::vector<uint8_t> Wire(const std::vector<uint8_t>& APayload) {
  std::vector<uint8_t> out;
  AppendLength(out, APayload.size());
  out.insert(out.end(), APayload.begin(), APayload.end());
  return out;
}

// The view borrows the vector's bytes and is valid just as long as they are neither moved nor
// changed.
std::string_view AsText(const std::vector<uint8_t>& ABytes) {
  return {reinterpret_cast<const char*>(ABytes.data()), ABytes.size()};
}

}  // namespace

// Shared by the connection list, the serving thread and, for a command link, FCommandLink and any
// sender, so the socket object lives until the last of them lets go. The flags are atomic because
// they are read without FMutex.
struct THostServer::TConnection {
  TTcpSocket Socket;
  size_t AcceptIndex = 0;
  std::thread Thread;
  std::atomic<bool> Finished{false};
  std::atomic<bool> IsDraw{false};
  std::atomic<bool> CloseRequested{false};
};

// Port 0 lets the system pick a free port, which Port() then tells. The listener must exist before
// the accept thread starts to use it.
THostServer::THostServer(THostHandlers AHandlers)
    : FHandlers(std::move(AHandlers)), FListener(std::make_unique<TTcpListener>(0)) {
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

THostServer::~THostServer() { Stop(); }

uint16_t THostServer::Port() const { return FListener->Port(); }

// Changes the counters under the lock, then notifies after releasing it, so OnChange may itself
// call Stats. AChange runs with FMutex held and must not call anything that locks it.
template <class TChange>
void THostServer::Update(TChange&& AChange) {
  {
    std::lock_guard lock(FMutex);
    AChange(FStats);
  }
  FChanged.notify_all();
  if (FHandlers.OnChange) FHandlers.OnChange();
}

THostStats THostServer::Stats(bool AWithConsole) const {
  std::lock_guard lock(FMutex);
  if (AWithConsole) return FStats;
  // Moved aside for the copy and back, all under the lock, so nobody sees it missing.
  std::deque<TConsoleMessage> console;
  console.swap(FStats.Console);
  THostStats copy = FStats;
  console.swap(FStats.Console);
  return copy;
}

// The predicate runs with FMutex held, so it must use the stats it is given and not call Stats. On
// a timeout the result is the predicate's last answer.
bool THostServer::WaitFor(const std::function<bool(const THostStats&)>& APredicate,
                          std::chrono::milliseconds ATimeout) const {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, ATimeout, [&] { return APredicate(FStats); });
}

void THostServer::AcceptLoop() {
  int errors = 0;
  while (!FStopping) {
    TTcpSocket socket;
    try {
      socket = FListener->Accept(-1);
    } catch (const TNetError&) {
      // Transient failures (an aborted connection, a full descriptor table) must not end the
      // host; a failure that repeats without end does.
      if (++errors >= kAcceptErrorLimit) break;
      continue;
    }
    if (!socket.IsOpen()) break;  // the listener was shut down
    errors = 0;
    // Finished connections are cleared whenever a new one arrives, so a long run with many short
    // console links does not pile up threads.
    ReapFinished();
    auto connection = std::make_shared<TConnection>();
    connection->Socket = std::move(socket);
    {
      std::lock_guard lock(FMutex);
      // Numbers start at 1, in the order of acceptance.
      connection->AcceptIndex = ++FStats.Connections;
      FConnections.push_back(connection);
    }
    FChanged.notify_all();
    if (FHandlers.OnChange) FHandlers.OnChange();
    // The thread is stored after the connection is listed. That works because reaping happens on
    // this same thread, and Stop joins it before going through the list.
    connection->Thread = std::thread([this, connection] { Serve(connection); });
  }
}

void THostServer::ReapFinished() {
  std::list<std::shared_ptr<TConnection>> finished;
  {
    std::lock_guard lock(FMutex);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      // The next position is taken first, because splice moves the element into the other list and
      // the iterator goes with it.
      auto next = std::next(it);
      if ((*it)->Finished) finished.splice(finished.end(), FConnections, it);
      it = next;
    }
  }
  // Joined without the lock, so other links carry on meanwhile. A std::thread that is still
  // joinable must not be destroyed, so the join has to come before the list goes.
  for (auto& connection : finished) connection->Thread.join();
}

// Sorts the link by its first message. The draw and action tags must be the whole payload, while a
// console link has its text in the same message, so there the tag is a prefix. A message cut short
// by a close, or a failed read, counts as an unknown link.
void THostServer::Serve(const std::shared_ptr<TConnection>& AConnection) {
  TConnection& connection = *AConnection;
  bool keepOpen = false;
  try {
    TMessageRead first = ReadMessage(connection.Socket, kFirstMessageLimit);
    const std::string_view tag = AsText(first.Payload);
    if (!first.PeerClosed && tag == kTagDraw) {
      ServeDraw(connection, Wire(first.Payload));
    } else if (!first.PeerClosed && tag == kTagAction) {
      // A sender may still hold the command link's socket, so it is closed only when the
      // connection object goes.
      keepOpen = true;
      ServeCommand(AConnection, Wire(first.Payload));
    } else if (!first.PeerClosed && tag.starts_with(kTagConsole)) {
      ServeConsole(connection, std::move(first.Payload));
    } else {
      Update([&](THostStats& s) {
        ++s.UnknownLinks;
        s.UnknownHead = std::move(first.Payload);
      });
    }
  } catch (const TNetError&) {
    Update([](THostStats& s) { ++s.UnknownLinks; });
  }
  {
    // CloseDrawLink, CloseCommandLink and Stop test and shut down sockets under this lock, so
    // closing under it too keeps them from using a descriptor that has just been closed.
    std::lock_guard lock(FMutex);
    if (!keepOpen) connection.Socket.Close();
  }
  // Set last, so that ReapFinished joins a thread that has no work left.
  connection.Finished = true;
}

void THostServer::ServeDraw(TConnection& AConnection, std::vector<uint8_t> AHead) {
  AConnection.IsDraw = true;
  Update([&](THostStats& s) {
    // The head and index of the first draw link are kept; later links are just counted.
    if (++s.DrawLinks == 1) {
      s.DrawHead = std::move(AHead);
      s.DrawAcceptIndex = AConnection.AcceptIndex;
    }
    s.DrawLinkOpen = true;
  });
  std::string error;
  try {
    for (;;) {
      {
        std::unique_lock lock(FMutex);
        // While paused, nothing is read and the data waits in the socket, which in time holds back
        // the sender. A read already under way still delivers its frame.
        FChanged.wait(lock, [&] { return !FDrawPaused || FStopping || AConnection.CloseRequested; });
      }
      if (FStopping || AConnection.CloseRequested) break;
      TMessageRead message = ReadMessage(AConnection.Socket, kFrameLimit);
      if (message.PeerClosed) {
        // Payload bytes together with a close mean that a frame was cut off. A close between
        // frames leaves none and is a normal end, as is one that the host asked for.
        if (!message.Payload.empty() && !AConnection.CloseRequested && !FStopping)
          error = "the draw link closed inside a frame message";
        break;
      }
      // The handler and LastFrame share this one buffer, so keeping the last frame costs no copy.
      auto frame = std::make_shared<const std::vector<uint8_t>>(std::move(message.Payload));
      // The handler first: whoever waits on the counters then sees its work done too.
      if (FHandlers.OnFrame) FHandlers.OnFrame(frame);
      Update([&](THostStats& s) {
        ++s.Frames;
        if (frame->empty()) ++s.EmptyFrames;
        s.FrameBytes += frame->size();
        s.LastFrame = frame;
      });
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  Update([&](THostStats& s) {
    s.DrawLinkOpen = false;
    if (!error.empty()) s.DrawError = error;
  });
}

void THostServer::ServeCommand(const std::shared_ptr<TConnection>& AConnection, std::vector<uint8_t> AHead) {
  Update([&](THostStats& s) {
    if (++s.CommandLinks == 1) {
      s.CommandHead = std::move(AHead);
      s.CommandAcceptIndex = AConnection->AcceptIndex;
    }
    s.CommandLinkOpen = true;
    // Set under the same lock as CommandLinkOpen, so SendRaw never sees an open link without its
    // connection.
    FCommandLink = AConnection;
  });
  // Reading only notices the close; nothing is expected from lanternview here.
  uint8_t buffer[4096];
  for (;;) {
    size_t n = 0;
    try {
      n = AConnection->Socket.ReadSome(buffer);
    } catch (const TNetError&) {
    }
    // A read error leaves n at 0 and is treated like a close.
    if (n == 0) break;
    Update([&](THostStats& s) { s.CommandBytesReceived += n; });
  }
  Update([&](THostStats& s) {
    // A newer command link may have taken over by now, and the end of the old one must not mark it
    // as closed.
    if (FCommandLink == AConnection) s.CommandLinkOpen = false;
  });
}

// Publishes the message and calls OnConsole before waiting for the peer to close, so the text is
// not held up by a link that stays open. Bytes that follow are added to the stored copy
// afterwards.
void THostServer::ServeConsole(TConnection& AConnection, std::vector<uint8_t> APayload) {
  TConsoleMessage message;
  message.Link = AConnection.AcceptIndex;
  message.Text = FromHostCodePage(AsText(APayload).substr(kTagConsole.size()));
  message.Wire = Wire(APayload);
  Update([&](THostStats& s) {
    message.Id = FNextConsoleId++;
    ++s.ConsoleLinks;
    ++s.ConsoleMessages;
    s.Console.push_back(message);
    if (s.Console.size() > THostStats::kKeptConsoleMessages) s.Console.pop_front();
  });
  if (FHandlers.OnConsole) FHandlers.OnConsole(message);

  std::vector<uint8_t> trail;
  uint8_t buffer[4096];
  for (;;) {
    size_t n = 0;
    try {
      n = AConnection.Socket.ReadSome(buffer);
    } catch (const TNetError&) {
    }
    if (n == 0) break;
    trail.insert(trail.end(), buffer, buffer + n);
    if (trail.size() > kConsoleTrailLimit) break;
  }
  Update([&](THostStats& s) {
    // Looked up again by id, because other links may have added messages and pushed old ones out
    // meanwhile. If this one has been dropped, its trailing bytes are dropped too.
    auto it = std::ranges::find(s.Console, message.Id, &TConsoleMessage::Id);
    if (it == s.Console.end()) return;
    it->Wire.insert(it->Wire.end(), trail.begin(), trail.end());
    it->PeerClosed = true;
  });
}

void THostServer::SendCommand(std::string_view AXml, std::chrono::milliseconds ATimeout) {
  const std::string bytes = ToHostCodePage(AXml);
  SendRaw(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ATimeout);
}

// Waits for an open command link, then writes one framed message. ATimeout applies to the wait and
// again to the write, so a call can take longer than ATimeout. FMutex is released before the write
// so that a slow peer does not block the other links, and FSendMutex keeps messages from different
// threads from mixing.
void THostServer::SendRaw(std::span<const uint8_t> APayload, std::chrono::milliseconds ATimeout) {
  std::shared_ptr<TConnection> link;
  {
    std::unique_lock lock(FMutex);
    FChanged.wait_for(lock, ATimeout, [&] { return FStopping || FStats.CommandLinkOpen; });
    if (FStopping) throw TNetError("the host is stopping");
    if (!FStats.CommandLinkOpen)
      throw TNetError(FCommandLink ? "the command link is closed" : "no command link yet");
    link = FCommandLink;
  }
  std::lock_guard send(FSendMutex);
  // A lanternview that stops reading must fail the write, not hold the host (or a test) for ever.
  link->Socket.SetWriteTimeout(ATimeout);
  WriteMessage(link->Socket, APayload);
}

void THostServer::ReceiveSharedFrames(int AFd, bool ACopyPictures) {
  std::lock_guard receiverLock(FReceiverMutex);
  // The old receiver goes before the flags are reset, so that its end is not recorded against the
  // new socket. The flags in turn are set before the new receiver exists, as that one may report
  // its end at once.
  if (FReceiver) FReceiver->Stop();
  FReceiver.reset();
  Update([](THostStats& s) {
    s.FrameSocketOpen = true;
    s.FrameSocketEnded = false;
    s.FrameSocketError.clear();
  });
  TSharedFrameHandlers handlers;
  handlers.OnRing = [this](const TRingMessage& ring) {
    Update([&](THostStats& s) {
      ++s.Rings;
      s.RingBuffers = ring.Count;
    });
  };
  handlers.OnFrame = [this, ACopyPictures](TSharedFrame frame) { TakeSharedFrame(std::move(frame), ACopyPictures); };
  handlers.OnEnd = [this](const std::string& error) {
    Update([&](THostStats& s) {
      s.FrameSocketOpen = false;
      s.FrameSocketEnded = true;
      s.FrameSocketError = error;
    });
  };
  FReceiver = std::make_unique<TSharedFrameReceiver>(AFd, std::move(handlers));
}

// Without ACopyPictures no BMP is made: OnFrame is not called, and FrameBytes and LastFrame stay
// as they were, while the frame counters still rise. As on the draw link, the handlers run before
// the counters change.
void THostServer::TakeSharedFrame(TSharedFrame AFrame, bool ACopyPictures) {
  std::shared_ptr<const std::vector<uint8_t>> picture;
  if (ACopyPictures) {
    picture = std::make_shared<const std::vector<uint8_t>>(AFrame.ToBmp());
    if (FHandlers.OnFrame) FHandlers.OnFrame(picture);
  }
  // Read now because the frame is moved away on the next line.
  const bool empty = AFrame.Empty();
  if (FHandlers.OnSharedFrame) FHandlers.OnSharedFrame(std::move(AFrame));
  Update([&](THostStats& s) {
    ++s.Frames;
    ++s.SharedFrames;
    if (empty) ++s.EmptyFrames;
    if (picture) {
      s.FrameBytes += picture->size();
      s.LastFrame = picture;
    }
  });
}

void THostServer::CloseDrawLink() {
  {
    std::lock_guard lock(FMutex);
    for (auto& connection : FConnections) {
      if (!connection->IsDraw) continue;
      // Set before the shutdown, so that ServeDraw takes the end of its read as requested and not
      // as an error. The shutdown wakes a thread that is reading; the notify below wakes one that
      // is paused.
      connection->CloseRequested = true;
      if (connection->Socket.IsOpen()) connection->Socket.Shutdown();
    }
  }
  FChanged.notify_all();
}

// Just shuts the link down: the read in ServeCommand then ends and clears CommandLinkOpen, while
// the socket object stays valid for a sender still holding it.
void THostServer::CloseCommandLink() {
  std::lock_guard lock(FMutex);
  if (FCommandLink && FCommandLink->Socket.IsOpen()) FCommandLink->Socket.Shutdown();
}

void THostServer::PauseDrawReading(bool APause) {
  {
    std::lock_guard lock(FMutex);
    FDrawPaused = APause;
  }
  FChanged.notify_all();
}

// Ends everything in a fixed order: the frame receiver, the accept thread, then the links. With no
// accept thread left, no new connection can slip in after the sockets are shut down. A later call
// stops at the exchange and does not wait for the first to finish.
void THostServer::Stop() {
  {
    std::lock_guard receiverLock(FReceiverMutex);
    if (FReceiver) FReceiver->Stop();
  }
  if (FStopping.exchange(true)) return;
  FListener->Shutdown();
  FChanged.notify_all();
  if (FAcceptThread.joinable()) FAcceptThread.join();
  std::list<std::shared_ptr<TConnection>> connections;
  {
    std::lock_guard lock(FMutex);
    for (auto& connection : FConnections)
      if (connection->Socket.IsOpen()) connection->Socket.Shutdown();
    // The list is taken out so the joins can run without FMutex, which the serving threads still
    // need for their last updates.
    connections.swap(FConnections);
  }
  FChanged.notify_all();
  for (auto& connection : connections) connection->Thread.join();
  std::lock_guard lock(FMutex);
  FCommandLink.reset();
}

}  // namespace lv::host
