#pragma once
// The draw link's frame: one uncompressed 24-bit BMP of the whole view.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lv {

inline constexpr size_t kBmpHeaderSize = 54;

constexpr size_t BmpRowSize(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }
constexpr size_t BmpFileSize(int width, int height) {
  return kBmpHeaderSize + BmpRowSize(width) * static_cast<size_t>(height);
}

// Writes the length prefix and the BMP of a 32-bit picture into `out`, replacing its contents.
// `bottomRow` is the picture's bottom row and `rowStep` the distance in bytes from a row to the
// one above it: width * 4 for rows that lie bottom-up in memory, minus that for top-down ones.
// The buffer's fourth byte is dropped. A 0 x 0 picture gives the empty message.
void EncodeFrameMessage(const uint8_t* bottomRow, ptrdiff_t rowStep, int width, int height,
                        std::vector<uint8_t>& out);
// Rows bottom-up in memory, `bottomRow` the lowest address.
inline void EncodeFrameMessage(const uint8_t* bottomRow, int width, int height, std::vector<uint8_t>& out) {
  EncodeFrameMessage(bottomRow, static_cast<ptrdiff_t>(width) * 4, width, height, out);
}

}  // namespace lv
