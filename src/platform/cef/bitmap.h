#pragma once
// A 32-bit picture whose rows lie bottom-up in memory, each exactly width * 4 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lv {

class TBitmap32 {
 public:
  TBitmap32() = default;
  TBitmap32(int width, int height) { SetSize(width, height); }

  void SetSize(int width, int height) {
    FWidth = width > 0 ? width : 0;
    FHeight = height > 0 ? height : 0;
    FBits.assign(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight) * 4, 0);
  }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int ScanlineSize() const { return FWidth * 4; }
  // The bottom row, the lowest address; null while empty.
  uint8_t* Bits() { return FBits.empty() ? nullptr : FBits.data(); }
  const uint8_t* Bits() const { return FBits.empty() ? nullptr : FBits.data(); }
  // Row r counted from the top.
  uint8_t* Row(int r) { return Bits() + static_cast<size_t>(FHeight - 1 - r) * static_cast<size_t>(ScanlineSize()); }
  const uint8_t* Row(int r) const {
    return Bits() + static_cast<size_t>(FHeight - 1 - r) * static_cast<size_t>(ScanlineSize());
  }

 private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint8_t> FBits;
};

// Draws `source` into `target` with its top-left corner at (x, y), replacing pixels, cut at the
// target's edges.
void DrawBitmap(TBitmap32& target, int x, int y, const TBitmap32& source);

}  // namespace lv
