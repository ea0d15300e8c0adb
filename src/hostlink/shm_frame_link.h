#pragma once
// The shared-memory frame link: buffers in sealed memfds handed to the host over an inherited
// AF_UNIX SOCK_SEQPACKET socket, one FRAM per frame, the host's DONE returning each buffer. The
// buffer logic is TFrameRing's; this part holds the descriptors, the mappings and a thread that
// reads DONE and sends what waited. No send ever blocks (a host that never reads holds nothing
// here), and the thread ends at Stop however the host behaves.
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/frame_region.h"
#include "hostlink/frame_ring.h"

namespace lv {

// Why the descriptor cannot be the frame socket (it must be an AF_UNIX SOCK_SEQPACKET socket), or
// "" when it can; a usable one is made close-on-exec at once, so no child process inherits it.
std::string CheckFrameSocket(int fd);
// The one line on stderr that tells the host to read the draw link's BMP frames instead.
void SayFramesGoAsBmp(const std::string& why);

class TShmFrameLink {
 public:
  // Runs on the link's thread once frames go as BMP after a failure there (said on stderr already),
  // so that the latest picture can be painted again.
  using TFellBack = std::function<void()>;

  // Takes the socket (checked by CheckFrameSocket) and starts the thread.
  TShmFrameLink(int socketFd, int maxFrameRate, TFellBack fellBack);
  TShmFrameLink(const TShmFrameLink&) = delete;
  TShmFrameLink& operator=(const TShmFrameLink&) = delete;
  ~TShmFrameLink();

  // One paint of the whole view. False: the link has fallen back, send this frame as BMP.
  // Engine thread only.
  bool SendFrame(const TFramePicture& picture, std::span<const TFrameRect> changed) noexcept;
  // Ends the thread and the link; frames are dropped afterwards. Safe to call twice.
  void Stop() noexcept;
  bool FellBack();

 private:
  enum class TState { Active, FellBack, Ended };
  struct TMapping {
    void* Address = nullptr;
    size_t Size = 0;
  };

  void Run();
  // Each returns false when the link is no longer active afterwards. Under FLock.
  bool NewRing(int width, int height);
  bool SendNotice(const TFrameNotice& frame);
  bool SendPacket(const std::vector<uint8_t>& bytes, std::span<const int> fds, const char* what);
  bool ReadMessages();
  void FallBack(const std::string& why);
  void End();
  void DropRing();

  std::mutex FLock;  // everything below, and the ring's buffers against the thread's copies
  TFrameRing FRing;
  TState FState = TState::Active;
  bool FStopping = false;
  int FSocket = -1;
  int FWake = -1;  // an eventfd: a deferred paint, or Stop
  std::vector<TMapping> FMappings;
  TFellBack FFellBack;
  std::thread FThread;
};

}  // namespace lv
