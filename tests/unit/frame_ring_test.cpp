/*
 * Drives TFrameRegion, TFrameRing and TBmpPacer with no real host, socket or clock: the tests pass
 * the time in. A picture is filled, then painted; the ring puts it in a free buffer and returns a
 * notice with the buffer's index and the changed rectangles, and Done gives the buffer back. A
 * paint that cannot go out yet is merged with later ones and leaves from a later Paint, Done or
 * Tick. TRingHost compares each notice with the latest picture, so the picture must be filled
 * before the paint and stay unchanged until the host has taken the frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "hostlink/bmp_pacer.h"
#include "hostlink/frame_region.h"
#include "hostlink/frame_ring.h"

namespace lv {
namespace {

using namespace std::chrono_literals;

// A picture with its rows top-down, as the engine gives them.
struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bytes;
  TPicture(int width, int height) : Width(width), Height(height), Bytes(static_cast<size_t>(width) * height * 4) {}
  // TFramePicture wants the address of the bottom row and the step to the row above it. For 8 x 4
  // the bottom row starts at byte 96 and the step is -32, so three steps lead to the top row at 0.
  // The result points into Bytes and is valid only as long as they are.
  TFramePicture View() const {
    const ptrdiff_t stride = static_cast<ptrdiff_t>(Width) * 4;
    return {Bytes.data() + stride * (Height - 1), -stride, Width, Height};
  }
  // Writes the value's low byte first, so 0xAABBCCDD is stored as DD CC BB AA. There is no
  // clipping: a rectangle that leaves the picture would write outside Bytes, so callers clip
  // first.
  void Fill(const TFrameRect& rect, uint32_t value) {
    for (int y = rect.Y; y < rect.Y + rect.Height; ++y)
      for (int x = rect.X; x < rect.X + rect.Width; ++x)
        for (int b = 0; b < 4; ++b) Bytes[(static_cast<size_t>(y) * Width + x) * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
  }
};

// A pixel counts as covered when one rectangle contains its 1 x 1 box.
bool Covers(const std::vector<TFrameRect>& rects, int x, int y) {
  return std::any_of(rects.begin(), rects.end(), [&](const TFrameRect& r) { return r.Contains({x, y, 1, 1}); });
}

TEST(FrameRegion, ClipsCoversAndStaysBounded) {
  const struct {
    const char* name;
    std::vector<TFrameRect> added;
    std::vector<TFrameRect> expected;
  } cases[] = {
      {"clipped to the view", {{-2, -2, 4, 4}, {8, 5, 10, 10}}, {{0, 0, 2, 2}, {8, 5, 2, 3}}},
      {"outside or empty adds nothing", {{10, 0, 2, 2}, {0, -5, 3, 5}, {1, 1, 0, 4}}, {}},
      {"covered adds nothing", {{0, 0, 5, 5}, {1, 1, 2, 2}}, {{0, 0, 5, 5}}},
      {"covering replaces", {{1, 1, 2, 2}, {3, 3, 1, 1}, {0, 0, 5, 5}}, {{0, 0, 5, 5}}},
  };
  // In the first case the view is 10 x 8: the box from -2 to 2 keeps its part from 0 to 2, and the
  // one starting at 8, 5 keeps 2 columns and 3 rows. Rects() is compared in order, so the order of
  // adding counts too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameRegion region(10, 8);
    region.Add(c.added);
    EXPECT_EQ(region.Rects(), c.expected);
  }

  // Past the bound, boxes merge: never more than the bound, every added pixel still covered.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    TFrameRegion region(64, 48);
    std::vector<TFrameRect> added;
    for (int i = 0; i < 40; ++i) {
      const TFrameRect rect{static_cast<int>(random() % 64), static_cast<int>(random() % 48),
                            1 + static_cast<int>(random() % 6), 1 + static_cast<int>(random() % 6)};
      // A box that starts at 63 with width 6 leaves the view; only the clipped part has to stay
      // covered, while the region gets the unclipped box.
      added.push_back(region.Clip(rect));
      region.Add(rect);
      // Checked after each Add, so that the bound may not be passed even for a moment.
      ASSERT_LE(region.Rects().size(), kMaxFrameRects);
    }
    for (const TFrameRect& rect : added)
      for (int y = rect.Y; y < rect.Y + rect.Height; ++y)
        for (int x = rect.X; x < rect.X + rect.Width; ++x) ASSERT_TRUE(Covers(region.Rects(), x, y)) << x << "," << y;
  }
}

// The host's side of the ring: what it holds, and the picture it keeps by copying only the
// rectangles each frame names. Every check the contract makes of us is made here.
class TRingHost {
 public:
  // The host owns the memory and the ring writes to it through raw pointers, so FBuffers must not
  // be resized after Reset. The buffers start as 0xEE, which makes a pixel the ring failed to
  // write stand out in the first comparison.
  TRingHost(TFrameRing& ring, int width, int height, size_t count)
      : FRing(ring), FWidth(width), FHeight(height), FShown(width, height) {
    for (size_t i = 0; i < count; ++i) FBuffers.emplace_back(static_cast<size_t>(width) * height * 4, 0xEE);
    std::vector<uint8_t*> bits;
    for (auto& buffer : FBuffers) bits.push_back(buffer.data());
    FRing.Reset(width, height, bits);
  }

  // After every call into the ring: a buffer the host holds is never written.
  void CheckHeld() {
    for (const auto& [index, copy] : FHeld) ASSERT_EQ(FBuffers[index], copy) << "held buffer " << index << " written";
  }

  // Getting no frame is a normal outcome, but the held buffers are checked even then. A failed
  // ASSERT leaves only this method, so the test loop has to ask HasFatalFailure after each call.
  void Take(const std::optional<TFrameNotice>& frame, const TPicture& latest) {
    CheckHeld();
    if (!frame) return;
    ASSERT_EQ(frame->Generation, FRing.Generation());
    ASSERT_LT(frame->Index, FBuffers.size());
    ASSERT_FALSE(FHeld.count(frame->Index)) << "a buffer sent twice";
    ASSERT_LE(frame->Rects.size(), kMaxFrameRects);
    // Never torn: the buffer holds the latest picture, whole.
    ASSERT_EQ(FBuffers[frame->Index], latest.Bytes) << "frame " << FFrames;
    // The copy is what CheckHeld later compares with, so it must be taken before the next call
    // into the ring.
    FHeld[frame->Index] = FBuffers[frame->Index];
    for (const TFrameRect& rect : frame->Rects) {
      const TFramePicture from{FBuffers[frame->Index].data() + FWidth * 4 * (FHeight - 1), -FWidth * 4, FWidth, FHeight};
      // FShown keeps its older pixels between the named rectangles. A change that the notice
      // leaves out therefore stays stale here and fails the comparison below, even though the
      // buffer itself is right.
      CopyFrameRect(from, FShown.Bytes.data(), FWidth * 4, rect);
    }
    // A host that copies only the named rectangles shows the same picture.
    ASSERT_EQ(FShown.Bytes, latest.Bytes) << "frame " << FFrames;
    ++FFrames;
  }

  // The entry goes before Done is called: Done may fill this very buffer with a waiting paint and
  // name it again, which Take would otherwise report as a held buffer that was written.
  void Return(uint32_t index, const TPicture& latest, TFrameClock::time_point now) {
    FHeld.erase(index);
    Take(FRing.Done(FRing.Generation(), index, now), latest);
  }

  // Returns a copy, so callers can loop over it while Return changes FHeld. The indexes come in
  // ascending order, from the map.
  std::vector<uint32_t> Held() const {
    std::vector<uint32_t> held;
    for (const auto& entry : FHeld) held.push_back(entry.first);
    return held;
  }
  int Frames() const { return FFrames; }

 private:
  TFrameRing& FRing;
  int FWidth, FHeight;
  std::vector<std::vector<uint8_t>> FBuffers;
  std::map<uint32_t, std::vector<uint8_t>> FHeld;
  TPicture FShown;
  int FFrames = 0;
};

// Random paints against hosts that return buffers at once, late, out of order, or never; after
// the last paint the host returns what it holds, and the last frame is the last paint.
TEST(FrameRing, HandsBuffersOverAndMergesChangesUnderBackPressure) {
  using THostPolicy = std::function<std::vector<uint32_t>(const std::vector<uint32_t>& held, std::mt19937& random)>;
  const struct {
    const char* name;
    THostPolicy returns;  // after each paint: which held buffers come back
  } hosts[] = {
      {"returns at once", [](const std::vector<uint32_t>& held, std::mt19937&) { return held; }},
      {"keeps one", [](const std::vector<uint32_t>& held, std::mt19937&) {
         // Holding 0 and 2, this host returns 0 and keeps 2; holding a single buffer, it returns
         // none.
         return held.size() > 1 ? std::vector<uint32_t>(held.begin(), held.end() - 1) : std::vector<uint32_t>{};
       }},
      {"returns late, in any order",
       [](const std::vector<uint32_t>& held, std::mt19937& random) {
         std::vector<uint32_t> back;
         for (uint32_t index : held)
           if (random() % 4 == 0) back.push_back(index);
         std::shuffle(back.begin(), back.end(), random);
         return back;
       }},
      {"never returns", [](const std::vector<uint32_t>&, std::mt19937&) { return std::vector<uint32_t>{}; }},
  };
  // Time stands still here: with no cap given to the ring, only a lack of free buffers makes a
  // paint wait.
  const auto now = TFrameClock::time_point{};
  for (const auto& host : hosts) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(std::string(host.name) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      const int width = 24, height = 16;
      TFrameRing ring;
      TRingHost client(ring, width, height, 3);
      TPicture latest(width, height);
      // This background is never named as changed. The host can only get it because the first
      // frame of a ring names the whole view.
      latest.Fill({0, 0, width, height}, 0x01010101);
      for (int paint = 0; paint < 60; ++paint) {
        // Up to 20 rectangles: past the bound the pending and shadow regions merge.
        std::vector<TFrameRect> changed;
        const int rects = 1 + static_cast<int>(random() % 20);
        for (int i = 0; i < rects; ++i) {
          const TFrameRect rect{static_cast<int>(random() % width), static_cast<int>(random() % height),
                                1 + static_cast<int>(random() % 8), 1 + static_cast<int>(random() % 8)};
          // The picture needs the clipped rectangle because Fill does not clip. The ring gets the
          // raw one below and has to clip it itself.
          latest.Fill(TFrameRegion(width, height).Clip(rect), static_cast<uint32_t>(random()));
          changed.push_back(rect);
        }
        client.Take(ring.Paint(latest.View(), changed, now), latest);
        if (HasFatalFailure()) return;
        // Return may take a new frame in the same buffer, so a buffer given back here can be held
        // again when the loop ends.
        for (uint32_t index : host.returns(client.Held(), random)) client.Return(index, latest, now);
        if (HasFatalFailure()) return;
        ASSERT_LE(ring.HeldCount(), 3u);
      }
      if (std::string(host.name) == "never returns") {
        // Three buffers are filled and none comes back, so the other 57 paints have to wait,
        // merged into one.
        EXPECT_EQ(client.Frames(), 3);
      }
      // Whatever the order, the picture the host ends with is the last paint.
      for (uint32_t index : client.Held()) client.Return(index, latest, now);
      if (HasFatalFailure()) return;
      // The first return above carried whatever was waiting; once all are back, a tick must find
      // nothing more.
      EXPECT_FALSE(ring.Tick(now)) << "nothing left to send";
    }
  }
}

TEST(FrameRing, IgnoresReturnsOfOtherRingsAndBuffersNotHeld) {
  std::vector<uint8_t> a(16), b(16);
  TFrameRing ring;
  ring.Reset(2, 2, {a.data(), b.data()});
  TPicture picture(2, 2);
  const auto now = TFrameClock::time_point{};
  // An empty list of changes still makes a frame as long as a buffer is free.
  ASSERT_TRUE(ring.Paint(picture.View(), {}, now));
  ASSERT_TRUE(ring.Paint(picture.View(), {}, now));
  EXPECT_FALSE(ring.Paint(picture.View(), {}, now));  // both held: waits
  const struct {
    const char* name;
    uint32_t generation, index;
  } ignored[] = {{"older ring", 0, 0}, {"newer ring", 2, 0}, {"no such buffer", 1, 2}, {"no buffer", 1, kNoBuffer}};
  // The first Reset made generation 1, and the buffers are 0 and 1, so each case is wrong in just
  // one of its two numbers. None may free a buffer or send the paint that waits.
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ring.Done(c.generation, c.index, now));
    EXPECT_EQ(ring.HeldCount(), 2u);
  }
  EXPECT_TRUE(ring.Done(1, 1, now));  // the waiting paint goes at once in the buffer returned
  EXPECT_FALSE(ring.Done(1, 0, now)) << "nothing waits any more";
  EXPECT_FALSE(ring.Done(1, 0, now)) << "returned twice";
  // Buffer 1 went out again with the waiting paint and is still held; only buffer 0 is free, and
  // its second return changes nothing.
  EXPECT_EQ(ring.HeldCount(), 1u);
}

TEST(FrameRing, EachRingStartsWithTheWholeViewAndTheEmptyViewHoldsNoBuffer) {
  std::vector<uint8_t> a(6 * 4 * 4), b(6 * 4 * 4);
  TFrameRing ring;
  ring.Reset(6, 4, {a.data(), b.data()});
  TPicture picture(6, 4);
  const auto now = TFrameClock::time_point{};
  const std::optional<TFrameNotice> first = ring.Paint(picture.View(), std::vector<TFrameRect>{{1, 1, 1, 1}}, now);
  ASSERT_TRUE(first);
  // The paint named one pixel, but a host with a new ring has no earlier picture to add it to, so
  // the notice names all of 6 x 4.
  EXPECT_EQ(*first, (TFrameNotice{1, 0, 6, 4, {{0, 0, 6, 4}}}));
  const std::optional<TFrameNotice> second = ring.Paint(picture.View(), std::vector<TFrameRect>{{1, 1, 1, 1}}, now);
  ASSERT_TRUE(second);
  // This frame goes in the other buffer, filled for the first time, yet the notice names only what
  // changed since the frame before.
  EXPECT_EQ(second->Rects, (std::vector<TFrameRect>{{1, 1, 1, 1}}));

  ring.Reset(0, 0, {});
  // With no buffer there is nothing to give back, so the second paint goes out just like the
  // first, without a Done in between. The generation still moves on to 2.
  EXPECT_EQ(ring.Paint(TFramePicture{nullptr, 0, 0, 0}, {}, now), (TFrameNotice{2, kNoBuffer, 0, 0, {}}));
  EXPECT_EQ(ring.Paint(TFramePicture{nullptr, 0, 0, 0}, {}, now), (TFrameNotice{2, kNoBuffer, 0, 0, {}}));
}

// Under the cap, a paint too soon waits; the trailing frame goes at the deadline (or when a
// buffer comes back after it), carrying everything since the last frame.
TEST(FrameRing, CapSendsTheTrailingFrameAtItsDeadline) {
  const int width = 8, height = 4;
  std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(width * height * 4));
  TFrameRing ring(10);  // 100 ms apart
  ring.Reset(width, height, {buffers[0].data(), buffers[1].data(), buffers[2].data()});
  TPicture picture(width, height);
  const TFrameClock::time_point t0{};
  ASSERT_TRUE(ring.Paint(picture.View(), {}, t0));
  // A deadline exists only while a change waits; the frame just sent took everything.
  EXPECT_FALSE(ring.Deadline());

  picture.Fill({1, 1, 2, 1}, 0xAABBCCDD);
  EXPECT_FALSE(ring.Paint(picture.View(), std::vector<TFrameRect>{{1, 1, 2, 1}}, t0 + 10ms));
  picture.Fill({5, 2, 1, 1}, 0x11223344);
  EXPECT_FALSE(ring.Paint(picture.View(), std::vector<TFrameRect>{{5, 2, 1, 1}}, t0 + 20ms));
  // The deadline counts from the last frame sent at t0, not from the paints at 10 and 20 ms, so
  // steady painting cannot push it back.
  EXPECT_EQ(ring.Deadline(), t0 + 100ms);
  EXPECT_FALSE(ring.Tick(t0 + 99ms));
  const std::optional<TFrameNotice> trailing = ring.Tick(t0 + 100ms);
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->Rects, (std::vector<TFrameRect>{{1, 1, 2, 1}, {5, 2, 1, 1}}));
  EXPECT_EQ(buffers[trailing->Index], picture.Bytes);
  EXPECT_FALSE(ring.Deadline());
  EXPECT_FALSE(ring.Tick(t0 + 300ms));

  // With every buffer held at the deadline, the returned buffer carries the change.
  ASSERT_TRUE(ring.Paint(picture.View(), {}, t0 + 200ms));
  // The paint at 200 ms comes exactly 100 ms after the trailing frame, which is enough for the
  // cap, and takes the last free buffer.
  EXPECT_EQ(ring.HeldCount(), 3u);
  picture.Fill({0, 0, 1, 1}, 0x55555555);
  EXPECT_FALSE(ring.Paint(picture.View(), std::vector<TFrameRect>{{0, 0, 1, 1}}, t0 + 210ms));
  EXPECT_FALSE(ring.Deadline()) << "no buffer to send it in: a DONE comes first";
  EXPECT_FALSE(ring.Tick(t0 + 400ms));
  // The cap ran out at 300 ms, so at 400 ms the return itself sends the waiting change and no tick
  // is needed.
  const std::optional<TFrameNotice> late = ring.Done(1, 0, t0 + 400ms);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Index, 0u);
  // Buffer 0 last held the very first picture, so it must catch up on the changes of the frames it
  // missed as well as the one named now.
  EXPECT_EQ(buffers[0], picture.Bytes);
}

TEST(BmpPacer, CapKeepsTheLatestPictureForTheTrailingFrame) {
  TBmpPacer pacer(20);  // 50 ms apart
  TPicture picture(4, 3);
  const TFrameClock::time_point t0{};
  picture.Fill({0, 0, 4, 3}, 0x01020304);
  EXPECT_TRUE(pacer.Paint(picture.View(), {}, t0));  // a new size is copied whole
  EXPECT_FALSE(pacer.Deadline());
  picture.Fill({1, 1, 1, 1}, 0xAAAAAAAA);
  EXPECT_FALSE(pacer.Paint(picture.View(), std::vector<TFrameRect>{{1, 1, 1, 1}}, t0 + 5ms));
  picture.Fill({3, 2, 1, 1}, 0xBBBBBBBB);
  EXPECT_FALSE(pacer.Paint(picture.View(), std::vector<TFrameRect>{{3, 2, 1, 1}}, t0 + 30ms));
  // As in the ring, the time runs from the frame sent at t0, and the second waiting paint does not
  // move it.
  EXPECT_EQ(pacer.Deadline(), t0 + 50ms);
  EXPECT_FALSE(pacer.Tick(t0 + 49ms));
  const std::optional<TFramePicture> trailing = pacer.Tick(t0 + 50ms);
  ASSERT_TRUE(trailing);
  TPicture sent(4, 3);
  // The pacer gives a whole picture and no list of rectangles, so all 4 x 3 pixels are compared,
  // at 16 bytes a row. Both waiting changes must be in it, although each paint named only its own.
  CopyFrameRect(*trailing, sent.Bytes.data(), 16, {0, 0, 4, 3});
  EXPECT_EQ(sent.Bytes, picture.Bytes);
  EXPECT_FALSE(pacer.Deadline());
  EXPECT_FALSE(pacer.Tick(t0 + 500ms)) << "one trailing frame";
  EXPECT_TRUE(pacer.Paint(picture.View(), {}, t0 + 500ms)) << "a paint after a quiet spell goes at once";
}

}  // namespace
}  // namespace lv
