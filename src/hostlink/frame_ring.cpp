/*
 * Decides when a painted frame goes out and which buffer carries it, and returns a notice for the
 * caller to pass on. Each buffer records in Stale what it lacks, while FPending collects what
 * changed since the last notice. A paint that finds no free buffer, or comes too soon, is kept in
 * the shadow until Done or Tick can send it. Reset must supply the buffers first, and a buffer
 * that was sent stays held until Done names it.
 */
#include "hostlink/frame_ring.h"

#include <algorithm>

namespace lv {

TFrameClock::duration FrameInterval(int maxFrameRate) {
  if (maxFrameRate <= 0) return TFrameClock::duration::zero();
  // Integer division rounds down: a cap of 60 gives 16,666,666 ns.
  return std::chrono::duration_cast<TFrameClock::duration>(std::chrono::nanoseconds(1'000'000'000) / maxFrameRate);
}

void TFrameRing::Reset(int width, int height, std::vector<uint8_t*> buffers) {
  // A Done that still names a buffer of the previous set carries the old number and is ignored.
  ++FGeneration;
  FHasRing = true;
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  FBuffers.clear();
  for (uint8_t* bits : buffers) {
    TBuffer buffer;
    buffer.Bits = bits;
    buffer.Stale = TFrameRegion(FWidth, FHeight);
    // A new buffer holds none of the picture yet, so its first use must copy everything.
    buffer.Stale.AddWholeView();
    FBuffers.push_back(std::move(buffer));
  }
  FFresh = true;
  FPending = TFrameRegion(FWidth, FHeight);
  FLastWritten = -1;
  FShadowRegion = TFrameRegion(FWidth, FHeight);
  FShadow = {};
}

void TFrameRing::Drop() {
  FHasRing = false;
  FBuffers.clear();
  FWaiting = false;
  FPending.Clear();
  FShadowRegion.Clear();
  FShadow = {};
  FLastWritten = -1;
}

size_t TFrameRing::HeldCount() const {
  return static_cast<size_t>(std::count_if(FBuffers.begin(), FBuffers.end(), [](const TBuffer& b) { return b.Held; }));
}

int TFrameRing::FreeBuffer() const {
  // The free buffer that lacks least is the cheapest to bring up to date.
  int best = -1;
  int64_t bestArea = 0;
  for (size_t i = 0; i < FBuffers.size(); ++i) {
    if (FBuffers[i].Held) continue;
    int64_t area = 0;
    // Overlapping rectangles count twice, so this is an estimate of the copying needed. On a tie
    // the lower index wins.
    for (const TFrameRect& rect : FBuffers[i].Stale.Rects()) area += rect.Area();
    if (best < 0 || area < bestArea) {
      best = static_cast<int>(i);
      bestArea = area;
    }
  }
  return best;
}

std::optional<TFrameNotice> TFrameRing::Paint(const TFramePicture& picture, std::span<const TFrameRect> changed,
                                              TFrameClock::time_point now) {
  if (!Fits(picture.Width, picture.Height)) return std::nullopt;
  const TFrameRect whole{0, 0, FWidth, FHeight};
  // After a Reset the caller's list is relative to a frame these buffers never had, so the whole
  // view counts as changed. The span refers to the local above and must not outlive this call.
  if (FFresh) changed = std::span(&whole, 1);
  FFresh = false;
  // Held buffers are marked too, as they miss this change when they come back.
  for (TBuffer& buffer : FBuffers) buffer.Stale.Add(changed);
  FPending.Add(changed);
  FWaiting = true;
  // Without buffers the notice carries no pixels and no rectangles, only kNoBuffer and the size.
  if (FBuffers.empty()) return Allowed(now) ? std::optional(Send(-1, now)) : std::nullopt;
  const int free = FreeBuffer();
  if (free < 0 || !Allowed(now)) {
    KeepInShadow(picture, changed);
    return std::nullopt;
  }
  TBuffer& buffer = FBuffers[static_cast<size_t>(free)];
  // Stale already includes this paint and the picture is complete, so one copy suffices and the
  // shadow is not needed.
  for (const TFrameRect& rect : buffer.Stale.Rects()) CopyFrameRect(picture, buffer.Bits, Stride(), rect);
  return Send(free, now);
}

void TFrameRing::KeepInShadow(const TFramePicture& picture, std::span<const TFrameRect> changed) {
  if (FShadow.size() != static_cast<size_t>(Stride()) * static_cast<size_t>(FHeight))
    FShadow.assign(static_cast<size_t>(Stride()) * static_cast<size_t>(FHeight), 0);
  // The earlier list shows which boxes are new after the merge; those may cover pixels outside
  // `changed` that the shadow never received.
  const std::vector<TFrameRect> before = FShadowRegion.Rects();
  FShadowRegion.Add(changed);
  // A change inside a box already kept, and every box a merge made or grew: each pixel of the
  // region must hold the latest picture.
  for (const TFrameRect& rect : changed) {
    const TFrameRect clipped = FShadowRegion.Clip(rect);
    if (!clipped.Empty()) CopyFrameRect(picture, FShadow.data(), Stride(), clipped);
  }
  for (const TFrameRect& rect : FShadowRegion.Rects())
    if (std::find(before.begin(), before.end(), rect) == before.end())
      CopyFrameRect(picture, FShadow.data(), Stride(), rect);
}

std::optional<TFrameNotice> TFrameRing::Done(uint32_t generation, uint32_t index, TFrameClock::time_point now) {
  // The Held test makes a repeated Done for the same buffer harmless: the second one returns none.
  if (generation != FGeneration || index >= FBuffers.size() || !FBuffers[index].Held) return std::nullopt;
  FBuffers[index].Held = false;
  return SendPending(now);
}

std::optional<TFrameNotice> TFrameRing::Tick(TFrameClock::time_point now) { return SendPending(now); }

std::optional<TFrameClock::time_point> TFrameRing::Deadline() const {
  // Without a cap or an earlier send there is no time to wait for.
  if (!FWaiting || !FLastSent || FInterval == TFrameClock::duration::zero()) return std::nullopt;
  if (!FBuffers.empty() && FreeBuffer() < 0) return std::nullopt;  // a DONE comes first
  return *FLastSent + FInterval;
}

std::optional<TFrameNotice> TFrameRing::SendPending(TFrameClock::time_point now) {
  if (!FWaiting || !Allowed(now)) return std::nullopt;
  if (FBuffers.empty()) return Send(-1, now);
  const int free = FreeBuffer();
  if (free < 0) return std::nullopt;
  TBuffer& buffer = FBuffers[static_cast<size_t>(free)];
  // First what the buffer lacks of the one written last, then what came after that one.
  if (FLastWritten >= 0 && FLastWritten != free) {
    const TBuffer& last = FBuffers[static_cast<size_t>(FLastWritten)];
    // The rows lie top-down, so the picture starts at the last row with a negative step, and
    // Row(0) comes out as last.Bits.
    const TFramePicture from{last.Bits + Stride() * (FHeight - 1), -Stride(), FWidth, FHeight};
    for (const TFrameRect& rect : buffer.Stale.Rects()) CopyFrameRect(from, buffer.Bits, Stride(), rect);
  }
  // This copy must come second: Stale also names the later changes, for which the last written
  // buffer holds older pixels.
  if (!FShadowRegion.Empty()) {
    const TFramePicture from{FShadow.data() + Stride() * (FHeight - 1), -Stride(), FWidth, FHeight};
    for (const TFrameRect& rect : FShadowRegion.Rects()) CopyFrameRect(from, buffer.Bits, Stride(), rect);
  }
  return Send(free, now);
}

// Every send passes through here, so the bookkeeping is settled in one place. The rectangles come
// from FPending and not from Stale: they tell what differs from the previous notice, whichever
// buffer carried it.
TFrameNotice TFrameRing::Send(int index, TFrameClock::time_point now) {
  TFrameNotice notice{FGeneration, kNoBuffer, static_cast<uint32_t>(FWidth), static_cast<uint32_t>(FHeight), {}};
  if (index >= 0) {
    TBuffer& buffer = FBuffers[static_cast<size_t>(index)];
    buffer.Stale.Clear();
    buffer.Held = true;
    FLastWritten = index;
    notice.Index = static_cast<uint32_t>(index);
    notice.Rects = FPending.Rects();
  }
  // The buffer just written now holds all that the shadow kept, and later copies start from that
  // buffer.
  FShadowRegion.Clear();
  FPending.Clear();
  FWaiting = false;
  FLastSent = now;
  return notice;
}

}  // namespace lv
