#include "hostlink/draw_link.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hostlink/bmp.h"
#include "hostlink/bmp_pacer.h"
#include "hostlink/framing.h"
#include "hostlink/shm_frame_link.h"
#include "platform/text/codepage.h"

namespace lv {

namespace {
// How long Close waits for a delivery under way (a host that neither accepts nor reads holds it);
// then the deliverer is left to end with the process.
constexpr auto kConsoleStopWait = std::chrono::seconds(2);
constexpr auto kConnectAttempt = std::chrono::milliseconds(10);
}  // namespace

// Shared by the link and its deliverer thread, so a deliverer left behind at Close touches
// nothing that has gone.
struct THostLink::TConsoleSender {
  std::string Host;
  uint16_t Port = 0;
  TConsoleQueue Queue;
  std::mutex Lock;  // the fields below
  std::condition_variable Ended;
  int Delivering = -1;  // the socket of the message under way, shut down by Stop
  bool Stopped = false;
  bool Done = false;

  void Run() {
    while (const std::optional<std::string> text = Queue.Next()) Deliver(*text);
    std::lock_guard lock(Lock);
    Done = true;
    Ended.notify_all();
  }

  void Deliver(const std::string& text) {
    TTcpSocket link;
    try {
      // While the host's accept queue is full an attempt is dropped and would wait a second for
      // the kernel's retry (about 90 messages a second); a fresh attempt soon after gets through
      // once the host has taken some.
      while (!link.ConnectWithin(Host, Port, kConnectAttempt)) {
        std::lock_guard lock(Lock);
        if (Stopped) return;
      }
      {
        std::lock_guard lock(Lock);
        if (Stopped) return;
        Delivering = link.Fd();
      }
      std::string payload(kTagConsole);
      payload += ToHostCodePage(text);
      WriteMessage(link, payload);
    } catch (...) {
      // This message is lost; the next one tries again.
    }
    // Before the socket closes: Stop must never shut down a descriptor number reused meanwhile.
    std::lock_guard lock(Lock);
    Delivering = -1;
  }

  void Stop() {
    Queue.Close();
    std::unique_lock lock(Lock);
    Stopped = true;
    if (Delivering >= 0) ::shutdown(Delivering, SHUT_RDWR);
    Ended.wait_for(lock, kConsoleStopWait, [this] { return Done; });
  }
};

// BMP frames under the cap: a paint too soon waits in the pacer's shadow and this thread writes the
// trailing frame at its time. Writes happen under the lock, so a host that stops reading holds
// painting as it does without the cap.
struct THostLink::TPacedBmp {
  THostLink& Link;
  std::mutex Lock;  // the pacer and the link's frame bytes
  std::condition_variable Wake;
  TBmpPacer Pacer;
  bool Stopping = false;
  std::thread Thread;

  TPacedBmp(THostLink& link, int maxFrameRate) : Link(link), Pacer(maxFrameRate) {
    Thread = std::thread([this] { Run(); });
  }

  void Paint(const TFramePicture& picture, std::span<const TFrameRect> changed) {
    std::lock_guard lock(Lock);
    if (Stopping) return;
    if (Pacer.Paint(picture, changed, TFrameClock::now()))
      Link.WriteBmp(picture);
    else
      Wake.notify_one();
  }

  void Run() {
    std::unique_lock lock(Lock);
    while (!Stopping) {
      const std::optional<TFrameClock::time_point> deadline = Pacer.Deadline();
      if (!deadline) {
        Wake.wait(lock);
      } else if (TFrameClock::now() < *deadline) {
        Wake.wait_until(lock, *deadline);
      } else if (const std::optional<TFramePicture> trailing = Pacer.Tick(TFrameClock::now())) {
        Link.WriteBmp(*trailing);
      }
    }
  }

  void Stop() {
    {
      std::lock_guard lock(Lock);
      Stopping = true;
    }
    Wake.notify_one();
    if (Thread.joinable()) Thread.join();
  }
};

THostLink::THostLink() = default;
THostLink::~THostLink() { Close(); }

void THostLink::UseFrames(const TFrameOptions& options, std::function<void()> repaint) {
  if (options.FrameSocket >= 0)
    FShm = std::make_unique<TShmFrameLink>(options.FrameSocket, options.MaxFrameRate, std::move(repaint));
  if (options.MaxFrameRate > 0) FPaced = std::make_unique<TPacedBmp>(*this, options.MaxFrameRate);
}

void THostLink::StopFrames() noexcept {
  if (FShm) FShm->Stop();
  if (FPaced) FPaced->Stop();
}

void THostLink::Shutdown() {
  FDrawTcpLink.Shutdown();
  StopFrames();
}

void THostLink::ConnectDrawLink(int32_t drawPort, const TCommandLinkStarter& startCommandLink) {
  if (drawPort == -1) return;
  FHost = kHostAddress;
  FPort = static_cast<uint16_t>(drawPort & 0xFFFF);
  FDrawTcpLink.Connect(FHost, FPort);
  WriteMessage(FDrawTcpLink, kTagDraw);
  FConsole = std::make_shared<TConsoleSender>();
  FConsole->Host = FHost;
  FConsole->Port = FPort;
  std::thread([console = FConsole] { console->Run(); }).detach();
  if (startCommandLink) startCommandLink(FHost, FPort);
}

void THostLink::Close() {
  StopFrames();
  if (FConsole) FConsole->Stop();
  FDrawTcpLink.Close();
}

void THostLink::SendFrame(const TFramePicture& picture, std::span<const TFrameRect> changed) noexcept {
  if (FShm && FShm->SendFrame(picture, changed)) return;
  if (!FPaced) {
    WriteBmp(picture);
    return;
  }
  if (!FDrawTcpLink.IsOpen()) return;
  try {
    FPaced->Paint(picture, changed);
  } catch (...) {
    // The shadow could not grow: this frame is lost.
  }
}

void THostLink::WriteBmp(const TFramePicture& picture) noexcept {
  if (!FDrawTcpLink.Connected()) return;
  try {
    EncodeFrameMessage(picture.BottomRow, picture.RowStep, picture.Width, picture.Height, FFrameBytes);
    FDrawTcpLink.WriteAll(FFrameBytes);
  } catch (...) {
    // The frame is lost; the next paint tests the link again.
  }
}

void THostLink::SendConsoleMessage(const std::string& message) noexcept {
  if (message.empty() || !FConsole || !FDrawTcpLink.Connected()) return;
  try {
    FConsole->Queue.Push(message);
  } catch (...) {
    // Dropped: the caller is an engine callback.
  }
}

bool THostLink::ChromiumConsoleMessage(int, const std::string& message, const std::string&, int) noexcept {
  // The engine's own log already records every console line; that is this program's debug output.
  SendConsoleMessage(message);
  return false;
}

}  // namespace lv
