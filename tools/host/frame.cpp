/*
 * Checks a BMP payload field by field and then gives access to its pixels. Decode is the one way
 * to get a TFrame, and it throws unless sizes, header and padding are exactly as expected. The
 * other methods therefore do their address arithmetic without checking the buffer again. The bytes
 * are shared and never changed, and pixels are read straight from them, with the bottom row stored
 * first and each pixel as blue, green, red.
 */
#include "host/frame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>

#include "hostlink/bmp.h"

namespace lv::host {
namespace {

// Far above any view; keeps every size computation well inside 64 bits.
constexpr int64_t kMaxSide = 1 << 16;

// Builds the little-endian value byte by byte, so neither alignment nor the machine's byte order
// matters: 36 10 00 00 gives 0x1036. Each byte is widened first because shifting an int by 24
// could reach its sign bit.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Compares in 64 bits so that an unsigned 32-bit field keeps its value and a computed size cannot
// wrap to match it.
void Expect(const char* AField, int64_t AActual, int64_t AExpected) {
  if (AActual != AExpected)
    throw TFrameError(std::string(AField) + " is " + std::to_string(AActual) + ", expected " +
                      std::to_string(AExpected));
}

}  // namespace

std::string ToString(const TRgb& AColour) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", AColour.R, AColour.G, AColour.B);
  return text;
}

// Copies the bytes, so the frame does not depend on the caller's buffer; the other overload shares
// the vector without a copy.
TFrame TFrame::Decode(std::span<const uint8_t> ABmp) {
  return Decode(std::make_shared<const std::vector<uint8_t>>(ABmp.begin(), ABmp.end()));
}

TFrame TFrame::Decode(std::shared_ptr<const std::vector<uint8_t>> ABmp) {
  if (!ABmp || ABmp->empty()) throw TFrameError("empty payload: no picture yet");
  const std::vector<uint8_t>& b = *ABmp;
  if (b.size() < kBmpHeaderSize)
    throw TFrameError("truncated header: " + std::to_string(b.size()) + " bytes");
  if (b[0] != 'B' || b[1] != 'M') throw TFrameError("bfType is not \"BM\"");
  const auto width = static_cast<int32_t>(Get32(&b[18]));
  const auto height = static_cast<int32_t>(Get32(&b[22]));
  if (width <= 0 || width > kMaxSide) throw TFrameError("biWidth out of range: " + std::to_string(width));
  // A negative height would mean top-down rows, which lanternview never sends.
  if (height <= 0 || height > kMaxSide)
    throw TFrameError("biHeight out of range: " + std::to_string(height));
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 uses 15 bytes and stores 16. The
  // limits checked above must come first, as they keep these products small.
  const auto rowSize = static_cast<int64_t>(BmpRowSize(width));
  const int64_t imageSize = rowSize * height;

  // Offsets below 14 lie in the file header, the rest in the 40-byte info header that follows it.
  Expect("bfSize", Get32(&b[2]), static_cast<int64_t>(kBmpHeaderSize) + imageSize);
  Expect("bfReserved1", Get16(&b[6]), 0);
  Expect("bfReserved2", Get16(&b[8]), 0);
  Expect("bfOffBits", Get32(&b[10]), kBmpHeaderSize);
  Expect("biSize", Get32(&b[14]), 40);
  Expect("biPlanes", Get16(&b[26]), 1);
  Expect("biBitCount", Get16(&b[28]), 24);
  Expect("biCompression", Get32(&b[30]), 0);
  Expect("biSizeImage", Get32(&b[34]), imageSize);
  Expect("biXPelsPerMeter", Get32(&b[38]), 0);
  Expect("biYPelsPerMeter", Get32(&b[42]), 0);
  Expect("biClrUsed", Get32(&b[46]), 0);
  Expect("biClrImportant", Get32(&b[50]), 0);
  // The fields can agree with each other while the buffer is shorter, so its real size must be
  // checked before the loop below reads the rows.
  Expect("payload size", static_cast<int64_t>(b.size()), static_cast<int64_t>(kBmpHeaderSize) + imageSize);

  const int64_t used = int64_t{width} * 3;
  for (int64_t row = 0; row < height; ++row) {
    const uint8_t* pad = b.data() + kBmpHeaderSize + row * rowSize + used;
    for (int64_t i = 0; i < rowSize - used; ++i)
      if (pad[i] != 0) throw TFrameError("non-zero padding in stored row " + std::to_string(row));
  }
  return TFrame(std::move(ABmp), width, height);
}

// Turns a top-left position into an address in the bottom-up rows: in a picture 10 high, row 0 is
// stored row 9.
const uint8_t* TFrame::PixelAddress(int AX, int AY) const {
  if (AX < 0 || AY < 0 || AX >= FWidth || AY >= FHeight)
    throw std::out_of_range("pixel " + std::to_string(AX) + "," + std::to_string(AY) + " outside " +
                            std::to_string(FWidth) + "x" + std::to_string(FHeight));
  const size_t storedRow = static_cast<size_t>(FHeight - 1 - AY);
  return FBmp->data() + kBmpHeaderSize + storedRow * BmpRowSize(FWidth) + static_cast<size_t>(AX) * 3;
}

TRgb TFrame::Pixel(int AX, int AY) const {
  const uint8_t* p = PixelAddress(AX, AY);
  return TRgb{p[2], p[1], p[0]};
}

size_t TFrame::CountPixels(const TRgb& AColour) const {
  size_t count = 0;
  for (int y = 0; y < FHeight; ++y) {
    // The address is worked out, and the range checked, once per row. Within a row the pixels are
    // adjacent, and the padding at its end is never compared.
    const uint8_t* p = PixelAddress(0, y);
    for (int x = 0; x < FWidth; ++x, p += 3)
      if (p[2] == AColour.R && p[1] == AColour.G && p[0] == AColour.B) ++count;
  }
  return count;
}

void TFrame::SaveBmp(const std::string& APath) const {
  std::FILE* file = std::fopen(APath.c_str(), "wb");
  if (!file) throw std::runtime_error(APath + ": " + std::strerror(errno));
  // fwrite may just fill a buffer, so a full disk can show up first in fclose, whose result is
  // therefore checked as well. The file is closed even after a failed write, and errno is saved
  // because fclose may change it.
  const bool written = std::fwrite(FBmp->data(), 1, FBmp->size(), file) == FBmp->size();
  const int writeErrno = errno;
  if (std::fclose(file) != 0 || !written)
    throw std::runtime_error(APath + ": " + std::strerror(written ? errno : writeErrno));
}

// Hands the stored pixels to libpng without converting them: the BGR format matches their byte
// order, and the stride covers the row padding.
void TFrame::SavePng(const std::string& APath) const {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(FWidth);
  image.height = static_cast<png_uint_32>(FHeight);
  image.format = PNG_FORMAT_BGR;
  // A negative stride tells libpng that the first row in memory is the bottom one, as in a BMP.
  const auto stride = -static_cast<png_int_32>(BmpRowSize(FWidth));
  if (!png_image_write_to_file(&image, APath.c_str(), 0, FBmp->data() + kBmpHeaderSize, stride, nullptr))
    throw std::runtime_error(APath + ": " + image.message);
}

}  // namespace lv::host
