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

// Writes the length prefix and the BMP of a 32-bit picture whose rows lie bottom-up in memory
// (`bottomRow` is the lowest address, each row width * 4 bytes) into `out`, replacing its
// contents. The buffer's fourth byte is dropped. A 0 x 0 picture gives the empty message.
void EncodeFrameMessage(const uint8_t* bottomRow, int width, int height, std::vector<uint8_t>& out);

}  // namespace lv
