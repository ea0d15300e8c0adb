/*
 * Turns ring and frame notices into packets for the host, and the host's reply back into a notice.
 * Both encoders append a tag and then each integer lowest byte first by shifting, so the bytes do
 * not depend on the machine's own order; the parser joins its integers the same way. No state is
 * kept between calls.
 */
#include "hostlink/frame_wire.h"

#include <algorithm>
#include <cstring>

namespace lv {

namespace {

void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetU32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

}  // namespace

std::vector<uint8_t> EncodeRingMessage(const TRingNotice& ring) {
  std::vector<uint8_t> out;
  out.reserve(kRingMessageSize);
  PutTag(out, kTagRing);
  PutU32(out, ring.Generation);
  PutU32(out, ring.Count);
  PutU32(out, ring.Width);
  PutU32(out, ring.Height);
  PutU32(out, ring.Stride);
  PutU64(out, ring.BufferSize);
  return out;
}

std::vector<uint8_t> EncodeFrameNotice(const TFrameNotice& frame) {
  const size_t count = std::min(frame.Rects.size(), kMaxFrameRects);
  std::vector<uint8_t> out;
  // The tag and five integers take 24 bytes and each rectangle four integers more, so two
  // rectangles make 24 + 32 = 56 bytes.
  out.reserve(24 + 16 * count);
  PutTag(out, kTagFrame);
  PutU32(out, frame.Generation);
  PutU32(out, frame.Index);
  PutU32(out, frame.Width);
  PutU32(out, frame.Height);
  PutU32(out, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const TFrameRect& rect = frame.Rects[i];
    PutU32(out, static_cast<uint32_t>(rect.X));
    PutU32(out, static_cast<uint32_t>(rect.Y));
    PutU32(out, static_cast<uint32_t>(rect.Width));
    PutU32(out, static_cast<uint32_t>(rect.Height));
  }
  return out;
}

std::optional<TDoneNotice> ParseDoneMessage(std::span<const uint8_t> message) {
  // The size is tested first, so the tag comparison and the reads at offsets 4 and 8 stay inside
  // the 12 bytes.
  if (message.size() != kDoneMessageSize || std::memcmp(message.data(), kTagDone, 4) != 0) return std::nullopt;
  return TDoneNotice{GetU32(message.data() + 4), GetU32(message.data() + 8)};
}

}  // namespace lv
