#pragma once
// One frame of the draw link, checked against the exact BMP layout lanternview must send.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv::host {

class TFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TRgb {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  friend bool operator==(const TRgb&, const TRgb&) = default;
};

std::string ToString(const TRgb& AColour);

class TFrame {
 public:
  // Throws TFrameError naming the first field that is not what the layout requires (the
  // empty payload, sent before the first paint, is not a frame either).
  static TFrame Decode(std::shared_ptr<const std::vector<uint8_t>> ABmp);
  static TFrame Decode(std::span<const uint8_t> ABmp);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Top-left origin; throws std::out_of_range outside the picture.
  TRgb Pixel(int AX, int AY) const;
  // Number of pixels of exactly this colour.
  size_t CountPixels(const TRgb& AColour) const;
  // Whether every pixel is of this colour.
  bool Filled(const TRgb& AColour) const {
    return CountPixels(AColour) == static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
  }
  std::span<const uint8_t> Bytes() const { return *FBmp; }

  // Both throw std::runtime_error when the file cannot be written.
  void SaveBmp(const std::string& APath) const;
  void SavePng(const std::string& APath) const;

 private:
  TFrame(std::shared_ptr<const std::vector<uint8_t>> ABmp, int AWidth, int AHeight)
      : FBmp(std::move(ABmp)), FWidth(AWidth), FHeight(AHeight) {}
  const uint8_t* PixelAddress(int AX, int AY) const;

  std::shared_ptr<const std::vector<uint8_t>> FBmp;
  int FWidth;
  int FHeight;
};

}  // namespace lv::host
