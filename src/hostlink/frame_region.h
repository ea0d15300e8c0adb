#pragma once
// What a frame changed: a short list of rectangles inside the view. The list is bounded so that a
// host that holds every buffer grows nothing here; past the bound, boxes are merged (at worst into
// one box around everything), which may name unchanged pixels but never misses a changed one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lv {

struct TFrameRect {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  bool Empty() const { return Width <= 0 || Height <= 0; }
  int64_t Area() const { return Empty() ? 0 : int64_t{Width} * Height; }
  bool Contains(const TFrameRect& other) const {
    return other.X >= X && other.Y >= Y && other.X + other.Width <= X + Width && other.Y + other.Height <= Y + Height;
  }
  friend bool operator==(const TFrameRect&, const TFrameRect&) = default;
};

TFrameRect BoundingBox(const TFrameRect& a, const TFrameRect& b);

// A 32-bit picture the sink reads during one call: row r (from the top) starts at
// BottomRow + (Height - 1 - r) * RowStep, so RowStep is negative for rows that lie top-down.
struct TFramePicture {
  const uint8_t* BottomRow = nullptr;
  ptrdiff_t RowStep = 0;
  int Width = 0;
  int Height = 0;
  const uint8_t* Row(int r) const { return BottomRow + static_cast<ptrdiff_t>(Height - 1 - r) * RowStep; }
};

inline constexpr size_t kMaxFrameRects = 16;

class TFrameRegion {
 public:
  TFrameRegion() = default;
  TFrameRegion(int viewWidth, int viewHeight) : FViewWidth(viewWidth), FViewHeight(viewHeight) {}

  // Clipped to the view; empty rectangles and those already covered add nothing.
  void Add(const TFrameRect& rect);
  void Add(std::span<const TFrameRect> rects) {
    for (const TFrameRect& rect : rects) Add(rect);
  }
  void AddWholeView() { Add(TFrameRect{0, 0, FViewWidth, FViewHeight}); }
  void Clear() { FRects.clear(); }
  bool Empty() const { return FRects.empty(); }
  const std::vector<TFrameRect>& Rects() const { return FRects; }
  TFrameRect Clip(const TFrameRect& rect) const;

 private:
  int FViewWidth = 0;
  int FViewHeight = 0;
  std::vector<TFrameRect> FRects;
};

// Copies the rectangle from one picture to another of the same size, pixel for pixel.
void CopyFrameRect(const TFramePicture& from, uint8_t* toTopRow, ptrdiff_t toStride, const TFrameRect& rect);

}  // namespace lv
