#pragma once
// The shared-memory link's buffers without the OS: which buffer the host holds, what each free
// buffer lacks of the latest picture, what changed since the last frame, and the frame-rate cap.
// A paint goes into a free buffer at once; with none free (or too soon for the cap) its changes
// wait in a private shadow and go out in the next buffer that is free at an allowed time. Nothing
// here grows with the number of paints: the regions are bounded and the shadow is one view.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hostlink/frame_region.h"

namespace lv {

using TFrameClock = std::chrono::steady_clock;

// Sent to the host as FRAM: the buffer `Index` of ring `Generation` holds the whole view.
struct TFrameNotice {
  uint32_t Generation = 0;
  uint32_t Index = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<TFrameRect> Rects;
  friend bool operator==(const TFrameNotice&, const TFrameNotice&) = default;
};

inline constexpr uint32_t kNoBuffer = 0xFFFFFFFF;  // the empty view's frame holds no buffer

// At most `maxFrameRate` frames a second; 0 or less: no cap.
TFrameClock::duration FrameInterval(int maxFrameRate);

class TFrameRing {
 public:
  explicit TFrameRing(int maxFrameRate = 0) : FInterval(FrameInterval(maxFrameRate)) {}

  // A ring for a view of this size: `buffers` are its memory, each width * 4 * height bytes with
  // the top row first (none for an empty view). Starts the next generation; the host holds none.
  void Reset(int width, int height, std::vector<uint8_t*> buffers);
  // No ring until the next Reset (the generation goes on counting).
  void Drop();
  bool Fits(int width, int height) const { return FHasRing && width == FWidth && height == FHeight; }
  uint32_t Generation() const { return FGeneration; }

  // A paint of the whole view, `changed` in view pixels. The picture is read during the call only.
  std::optional<TFrameNotice> Paint(const TFramePicture& picture, std::span<const TFrameRect> changed,
                                    TFrameClock::time_point now);
  // The host returns a buffer; one of an older ring, or one it does not hold, is ignored.
  std::optional<TFrameNotice> Done(uint32_t generation, uint32_t index, TFrameClock::time_point now);
  // Sends what waits for the cap, once its time has come.
  std::optional<TFrameNotice> Tick(TFrameClock::time_point now);
  // When Tick has something to send: changes wait, a buffer is free, only the cap holds them.
  std::optional<TFrameClock::time_point> Deadline() const;

  bool Held(uint32_t index) const { return index < FBuffers.size() && FBuffers[index].Held; }
  size_t HeldCount() const;

 private:
  struct TBuffer {
    uint8_t* Bits = nullptr;
    bool Held = false;
    TFrameRegion Stale;  // changed since this buffer's pixels were written
  };

  bool Allowed(TFrameClock::time_point now) const { return !FLastSent || now >= *FLastSent + FInterval; }
  int FreeBuffer() const;
  void KeepInShadow(const TFramePicture& picture, std::span<const TFrameRect> changed);
  TFrameNotice Send(int index, TFrameClock::time_point now);
  std::optional<TFrameNotice> SendPending(TFrameClock::time_point now);
  ptrdiff_t Stride() const { return static_cast<ptrdiff_t>(FWidth) * 4; }

  TFrameClock::duration FInterval;
  std::optional<TFrameClock::time_point> FLastSent;
  uint32_t FGeneration = 0;
  bool FHasRing = false;
  int FWidth = 0;
  int FHeight = 0;
  std::vector<TBuffer> FBuffers;
  bool FFresh = false;    // the ring's first paint counts as a change of the whole view
  bool FWaiting = false;  // a paint has not reached the host yet (even one that changed nothing)
  TFrameRegion FPending;  // changed since the last frame sent
  int FLastWritten = -1;
  // The latest picture where it is newer than the buffer written last; top row first.
  std::vector<uint8_t> FShadow;
  TFrameRegion FShadowRegion;
};

}  // namespace lv
