#pragma once
// The frame-rate cap for BMP frames: a paint too soon after the last frame waits, and the latest
// picture goes out as the trailing frame when the cap allows. Each BMP frame is the whole view, so
// a whole-view shadow is kept up to date with every paint's changed rectangles while the cap is on.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hostlink/frame_region.h"
#include "hostlink/frame_ring.h"

namespace lv {

class TBmpPacer {
 public:
  explicit TBmpPacer(int maxFrameRate) : FInterval(FrameInterval(maxFrameRate)) {}

  // True: send this picture now. False: it waits for Tick.
  bool Paint(const TFramePicture& picture, std::span<const TFrameRect> changed, TFrameClock::time_point now);
  // The trailing frame once its time has come: the shadow, valid until the next Paint.
  std::optional<TFramePicture> Tick(TFrameClock::time_point now);
  std::optional<TFrameClock::time_point> Deadline() const;

 private:
  TFrameClock::duration FInterval;
  std::optional<TFrameClock::time_point> FLastSent;
  bool FWaiting = false;
  int FWidth = -1;
  int FHeight = -1;
  std::vector<uint8_t> FShadow;  // the latest picture, top row first
};

}  // namespace lv
