#include "hostlink/bmp.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LV_PACK_SSSE3 1
#endif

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

void PackRowBytes(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

#ifdef LV_PACK_SSSE3
// Four pixels per shuffle: the per-byte loop was more than half of a large frame's cost on
// lanternview's thread. Each store writes 16 bytes for 12 packed ones, which the next four pixels
// overwrite: the last four to seven pixels of a row, where no such four follow, take the per-byte way.
__attribute__((target("ssse3"))) void PackRowShuffled(const uint8_t* src, uint8_t* dst, int width) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 8 <= width; x += 4, src += 16, dst += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(pixels, order));
  }
  PackRowBytes(src, dst, width - x);
}

bool HasSsse3() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return has;
}
#endif

void PackRow(const uint8_t* src, uint8_t* dst, int width) {
#ifdef LV_PACK_SSSE3
  if (HasSsse3()) return PackRowShuffled(src, dst, width);
#endif
  PackRowBytes(src, dst, width);
}

}  // namespace

void EncodeFrameMessage(const uint8_t* bottomRow, ptrdiff_t rowStep, int width, int height,
                        std::vector<uint8_t>& out) {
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

  // The BMP's rows go bottom-up.
  const size_t padding = rowSize - static_cast<size_t>(width) * 3;
  const uint8_t* src = bottomRow;
  for (int row = 0; row < height; ++row, src += rowStep) {
    PackRow(src, p, width);
    p += static_cast<size_t>(width) * 3;
    std::memset(p, 0, padding);
    p += padding;
  }
}

}  // namespace lv
