#pragma once
// The host's end of the frame socket: maps the buffers lanternview announces, hands each frame
// on as a view of the shared pixels, and returns the buffer (DONE) when the last copy of the view
// goes. A view stays valid after newer frames, a new ring or the socket's end: its buffer stays
// mapped until it is released.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "frame_socket.h"

namespace lv::host {

// The largest view side and buffer the host maps; far above any view lanternview makes.
inline constexpr uint32_t kMaxSharedSide = 1u << 15;
inline constexpr uint64_t kMaxSharedBufferSize = 1ull << 30;

class TSharedFrame {
 public:
  TSharedFrame() = default;

  bool Empty() const { return FPixels == nullptr; }  // an empty view, or a released frame
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  size_t Stride() const { return FStride; }
  uint32_t Generation() const { return FGeneration; }
  uint32_t Index() const { return FIndex; }  // kNoBuffer for an empty view
  // Stride x height bytes: rows top row first, each pixel blue, green, red and a byte to ignore.
  std::span<const uint8_t> Pixels() const { return {FPixels, FPixels ? FStride * static_cast<size_t>(FHeight) : 0}; }
  // What changed since the previous frame (a ring's first frame names the whole view).
  const std::vector<TRect>& Changed() const { return FChanged; }
  // Top-left origin; throws std::out_of_range outside the picture.
  TRgb Pixel(int AX, int AY) const;
  // The draw link's BMP payload of the same picture (empty for an empty view), and that picture.
  std::vector<uint8_t> ToBmp() const;
  // Throws TFrameError for an empty view, as the draw link's empty frame does.
  TFrame ToFrame() const;
  // Lets go of this copy; the buffer goes back to lanternview once no copy holds it.
  void Release();

 private:
  friend class TSharedFrameReceiver;
  std::shared_ptr<const void> FHold;  // the buffer's mapping and the DONE owed for it
  const uint8_t* FPixels = nullptr;
  int FWidth = 0;
  int FHeight = 0;
  size_t FStride = 0;
  uint32_t FGeneration = 0;
  uint32_t FIndex = kNoBuffer;
  std::vector<TRect> FChanged;
};

struct TSharedFrameHandlers {
  // Each on the receiver's thread, one at a time.
  std::function<void(const TRingMessage&)> OnRing;
  // Keep (a copy of) the frame to hold its buffer; it goes back when the last copy goes.
  std::function<void(TSharedFrame)> OnFrame;
  // The socket's end: AError empty for lanternview's close (it sends BMP frames on the draw link
  // from now on, or has ended), else why the host gave the socket up (lanternview broke the rules).
  std::function<void(const std::string& AError)> OnEnd;
};

class TSharedFrameReceiver {
 public:
  // Takes the host's end of the frame socket (a SOCK_SEQPACKET socket) and reads it at once.
  TSharedFrameReceiver(int AFd, TSharedFrameHandlers AHandlers);
  TSharedFrameReceiver(const TSharedFrameReceiver&) = delete;
  TSharedFrameReceiver& operator=(const TSharedFrameReceiver&) = delete;
  ~TSharedFrameReceiver();

  // Closes the socket (lanternview then sends no more frames) and joins the reader; views kept
  // stay valid. Must not be called from a handler. Idempotent.
  void Stop();

  struct TLink;

 private:
  void Read();
  // Handles one message; throws TFrameSocketError when it breaks the rules.
  void Take(std::span<const uint8_t> AMessage, std::vector<int>& AFds);
  void TakeRing(const TRingMessage& ARing, std::vector<int>& AFds);
  void TakeFrame(TFrameMessage AFrame);

  TSharedFrameHandlers FHandlers;
  std::shared_ptr<TLink> FLink;  // shared with the views, which send DONE through it
  struct TBuffer;
  std::vector<std::shared_ptr<const TBuffer>> FRing;  // the latest ring's mappings
  TRingMessage FRingMessage;
  bool FHaveRing = false;
  std::thread FThread;
};

}  // namespace lv::host
