#pragma once
// The messages of the frame socket, the optional shared-memory path for frames: lanternview sends
// RING (a set of shared buffers) and FRAM (a buffer holds a new frame); the host answers DONE (it
// has finished with a buffer). Each is one SOCK_SEQPACKET message: a 4-byte ASCII tag, then
// little-endian integers, of an exact size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv::host {

// The FRAM of an empty view names no buffer.
inline constexpr uint32_t kNoBuffer = 0xFFFFFFFF;
inline constexpr uint32_t kMaxRingBuffers = 16;
inline constexpr uint32_t kMaxFrameRects = 16;
inline constexpr size_t kRingMessageSize = 32;
inline constexpr size_t kFrameMessageHeadSize = 24;
inline constexpr size_t kFrameRectSize = 16;
inline constexpr size_t kDoneMessageSize = 12;

// A malformed message: wrong tag, wrong size, or (in the receiver) values that break the rules.
class TFrameSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TRect {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// RING; its `Count` descriptors travel beside it as SCM_RIGHTS.
struct TRingMessage {
  uint32_t Generation = 0;
  uint32_t Count = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Stride = 0;
  uint64_t BufferSize = 0;
  friend bool operator==(const TRingMessage&, const TRingMessage&) = default;
};

// FRAM: buffer `Index` of ring `Generation` holds the whole view; `Rects` cover what changed.
struct TFrameMessage {
  uint32_t Generation = 0;
  uint32_t Index = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<TRect> Rects;
  friend bool operator==(const TFrameMessage&, const TFrameMessage&) = default;
};

// DONE: the host will not read that buffer again.
struct TDoneMessage {
  uint32_t Generation = 0;
  uint32_t Index = 0;
  friend bool operator==(const TDoneMessage&, const TDoneMessage&) = default;
};

enum class TFrameSocketTag { Ring, Frame, Done, Unknown };

// The tag of a message; Unknown for a message shorter than a tag or with another one.
TFrameSocketTag TagOf(std::span<const uint8_t> AMessage);

std::vector<uint8_t> Encode(const TRingMessage& AMessage);
// Throws TFrameSocketError for more than kMaxFrameRects rectangles.
std::vector<uint8_t> Encode(const TFrameMessage& AMessage);
std::vector<uint8_t> Encode(const TDoneMessage& AMessage);

// Each checks the tag and the exact size (and the rectangle count against the size) and throws
// TFrameSocketError otherwise; whether the values fit the ring is the receiver's business.
TRingMessage DecodeRing(std::span<const uint8_t> AMessage);
TFrameMessage DecodeFrame(std::span<const uint8_t> AMessage);
TDoneMessage DecodeDone(std::span<const uint8_t> AMessage);

}  // namespace lv::host
