/*
 * Converts the three frame socket messages between structs and bytes. Encoding appends the tag and
 * then the fields through TWriter; decoding checks tag and size first and then takes the fields in
 * the same order through TReader. The two sides must therefore list their fields identically, as
 * nothing in the bytes names them. The functions keep no state and do not touch the socket.
 */
#include "host/frame_socket.h"

#include <cstring>
#include <string_view>

namespace lv::host {
namespace {

constexpr std::string_view kRingTag = "RING";
constexpr std::string_view kFrameTag = "FRAM";
constexpr std::string_view kDoneTag = "DONE";

// Collects a message in little-endian order by shifting, whatever the machine's own byte order:
// 0x0102 as U32 becomes 02 01 00 00.
class TWriter {
 public:
  explicit TWriter(std::string_view ATag) { FBytes.assign(ATag.begin(), ATag.end()); }
  void U32(uint32_t AValue) {
    for (int i = 0; i < 4; ++i) FBytes.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
  }
  void U64(uint64_t AValue) {
    for (int i = 0; i < 8; ++i) FBytes.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
  }
  void I32(int32_t AValue) { U32(static_cast<uint32_t>(AValue)); }
  // Moves the bytes out, so this must be the last call on a writer.
  std::vector<uint8_t> Take() { return std::move(FBytes); }

 private:
  std::vector<uint8_t> FBytes;
};

// Reads the fields in sequence and does not check the length itself; the decoders must make sure
// the bytes are there before each read.
class TReader {
 public:
  explicit TReader(std::span<const uint8_t> AMessage) : FMessage(AMessage) {}
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{FMessage[FAt++]} << (8 * i);
    return value;
  }
  uint64_t U64() {
    // The low half is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated, and the two calls must run in order.
    const uint64_t low = U32();
    return low | (uint64_t{U32()} << 32);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }

 private:
  std::span<const uint8_t> FMessage;
  size_t FAt = 4;  // after the tag
};

void ExpectShape(std::span<const uint8_t> AMessage, TFrameSocketTag ATag, const char* AName, size_t ASize) {
  if (TagOf(AMessage) != ATag) throw TFrameSocketError(std::string("not a ") + AName + " message");
  if (AMessage.size() != ASize)
    throw TFrameSocketError(std::string(AName) + " of " + std::to_string(AMessage.size()) + " bytes, expected " +
                            std::to_string(ASize));
}

}  // namespace

// Compares the first four bytes alone, so a known tag says nothing yet about the rest of the
// message.
TFrameSocketTag TagOf(std::span<const uint8_t> AMessage) {
  if (AMessage.size() < 4) return TFrameSocketTag::Unknown;
  const std::string_view tag(reinterpret_cast<const char*>(AMessage.data()), 4);
  if (tag == kRingTag) return TFrameSocketTag::Ring;
  if (tag == kFrameTag) return TFrameSocketTag::Frame;
  if (tag == kDoneTag) return TFrameSocketTag::Done;
  return TFrameSocketTag::Unknown;
}

// The tag, five 32-bit fields and one 64-bit field make 4 + 20 + 8 = 32 bytes, which is
// kRingMessageSize; a new field changes that constant and DecodeRing too.
std::vector<uint8_t> Encode(const TRingMessage& AMessage) {
  TWriter w(kRingTag);
  w.U32(AMessage.Generation);
  w.U32(AMessage.Count);
  w.U32(AMessage.Width);
  w.U32(AMessage.Height);
  w.U32(AMessage.Stride);
  w.U64(AMessage.BufferSize);
  return w.Take();
}

std::vector<uint8_t> Encode(const TFrameMessage& AMessage) {
  // The same limit is applied in DecodeFrame, so a message that could not be decoded is refused
  // before it is sent.
  if (AMessage.Rects.size() > kMaxFrameRects)
    throw TFrameSocketError("FRAM with " + std::to_string(AMessage.Rects.size()) + " rectangles");
  TWriter w(kFrameTag);
  w.U32(AMessage.Generation);
  w.U32(AMessage.Index);
  w.U32(AMessage.Width);
  w.U32(AMessage.Height);
  w.U32(static_cast<uint32_t>(AMessage.Rects.size()));
  for (const TRect& r : AMessage.Rects) {
    w.I32(r.X);
    w.I32(r.Y);
    w.I32(r.Width);
    w.I32(r.Height);
  }
  return w.Take();
}

std::vector<uint8_t> Encode(const TDoneMessage& AMessage) {
  TWriter w(kDoneTag);
  w.U32(AMessage.Generation);
  w.U32(AMessage.Index);
  return w.Take();
}

TRingMessage DecodeRing(std::span<const uint8_t> AMessage) {
  ExpectShape(AMessage, TFrameSocketTag::Ring, "RING", kRingMessageSize);
  TReader r(AMessage);
  TRingMessage m;
  m.Generation = r.U32();
  m.Count = r.U32();
  m.Width = r.U32();
  m.Height = r.U32();
  m.Stride = r.U32();
  m.BufferSize = r.U64();
  return m;
}

// The length depends on a count inside the message, so the checks go in steps: the head must be
// there before the count is read, and the count must be within its limit before it sizes anything.
// Then the whole length must match exactly: 2 rectangles need 24 + 2 * 16 = 56 bytes.
TFrameMessage DecodeFrame(std::span<const uint8_t> AMessage) {
  if (TagOf(AMessage) != TFrameSocketTag::Frame) throw TFrameSocketError("not a FRAM message");
  if (AMessage.size() < kFrameMessageHeadSize)
    throw TFrameSocketError("FRAM of " + std::to_string(AMessage.size()) + " bytes, shorter than its head");
  TReader r(AMessage);
  TFrameMessage m;
  m.Generation = r.U32();
  m.Index = r.U32();
  m.Width = r.U32();
  m.Height = r.U32();
  const uint32_t count = r.U32();
  if (count > kMaxFrameRects) throw TFrameSocketError("FRAM with " + std::to_string(count) + " rectangles");
  ExpectShape(AMessage, TFrameSocketTag::Frame, "FRAM", kFrameMessageHeadSize + count * kFrameRectSize);
  m.Rects.resize(count);
  for (TRect& rect : m.Rects) {
    rect.X = r.I32();
    rect.Y = r.I32();
    rect.Width = r.I32();
    rect.Height = r.I32();
  }
  return m;
}

TDoneMessage DecodeDone(std::span<const uint8_t> AMessage) {
  ExpectShape(AMessage, TFrameSocketTag::Done, "DONE", kDoneMessageSize);
  TReader r(AMessage);
  TDoneMessage m;
  m.Generation = r.U32();
  m.Index = r.U32();
  return m;
}

}  // namespace lv::host
