#include "hostlink/bmp.h"

#include <cstring>

#include "hostlink/framing.h"

namespace lv {
namespace {

uint8_t* Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  return p + 2;
}

uint8_t* Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + 4;
}

}  // namespace

void EncodeFrameMessage(const uint8_t* bottomRow, int width, int height, std::vector<uint8_t>& out) {
  if (width <= 0 || height <= 0 || bottomRow == nullptr) {
    out.clear();
    AppendLength(out, 0);
    return;
  }
  const size_t rowSize = BmpRowSize(width);
  const size_t imageSize = rowSize * static_cast<size_t>(height);
  const size_t fileSize = kBmpHeaderSize + imageSize;
  // Reused between frames: resizing to the same size touches no byte, and every byte is written.
  out.resize(4 + fileSize);
  const auto length = static_cast<uint32_t>(fileSize);
  out[0] = static_cast<uint8_t>(length >> 24);
  out[1] = static_cast<uint8_t>(length >> 16);
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);

  uint8_t* p = out.data() + 4;
  p[0] = 'B';
  p[1] = 'M';
  p = Put32(p + 2, static_cast<uint32_t>(fileSize));
  p = Put32(p, 0);  // bfReserved1, bfReserved2
  p = Put32(p, kBmpHeaderSize);
  p = Put32(p, 40);
  p = Put32(p, static_cast<uint32_t>(width));
  p = Put32(p, static_cast<uint32_t>(height));
  p = Put16(p, 1);
  p = Put16(p, 24);
  p = Put32(p, 0);  // BI_RGB
  p = Put32(p, static_cast<uint32_t>(imageSize));
  std::memset(p, 0, 16);  // resolution and palette counts
  p += 16;

  // Memory order of the source is already the BMP's bottom-up order.
  const size_t padding = rowSize - static_cast<size_t>(width) * 3;
  const uint8_t* src = bottomRow;
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x, src += 4, p += 3) {
      p[0] = src[0];
      p[1] = src[1];
      p[2] = src[2];
    }
    std::memset(p, 0, padding);
    p += padding;
  }
}

}  // namespace lv
