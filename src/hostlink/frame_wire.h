#pragma once
// The frame socket's messages (one per packet, a 4-byte tag, then little-endian integers).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hostlink/frame_ring.h"

namespace lv {

inline constexpr char kTagRing[] = "RING";
inline constexpr char kTagFrame[] = "FRAM";
inline constexpr char kTagDone[] = "DONE";
inline constexpr size_t kRingMessageSize = 32;
inline constexpr size_t kDoneMessageSize = 12;
// The host must accept any count up to this; we send kRingBuffers.
inline constexpr uint32_t kMaxRingBuffers = 16;
inline constexpr uint32_t kRingBuffers = 3;

struct TRingNotice {
  uint32_t Generation = 0;
  uint32_t Count = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Stride = 0;
  uint64_t BufferSize = 0;
};

struct TDoneNotice {
  uint32_t Generation = 0;
  uint32_t Index = 0;
  friend bool operator==(const TDoneNotice&, const TDoneNotice&) = default;
};

std::vector<uint8_t> EncodeRingMessage(const TRingNotice& ring);
// At most kMaxFrameRects rectangles; the ring's region never holds more.
std::vector<uint8_t> EncodeFrameNotice(const TFrameNotice& frame);
// Nothing for a message of another tag or size.
std::optional<TDoneNotice> ParseDoneMessage(std::span<const uint8_t> message);

}  // namespace lv
