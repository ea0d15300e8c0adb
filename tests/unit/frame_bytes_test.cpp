/*
 * Checks, byte by byte, the message that EncodeFrameMessage builds from a view's 32-bit pixels: a
 * 4-byte big-endian length, a 54-byte BMP header, then 24-bit rows. Each test sets up a view,
 * encodes it into a vector and reads the result back at fixed offsets, where 4 + n means offset n
 * of the BMP behind the length field. Several tests hand over a vector that already holds bytes,
 * because the encoder must set both its size and its contents.
 */
#include <gtest/gtest.h>

#include "hostlink/bmp.h"
#include "platform/cef/bitmap.h"

namespace lv {
namespace {

// The top byte is widened to unsigned before its shift: as a promoted int, 0x80 or more shifted by
// 24 would reach the sign bit. Nothing here checks the size, so callers assert it first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The first case worked through: 734 pixels take 2202 bytes, rounded up to a multiple of four
// 2204; times 490 rows 1079960; plus 54 of header 1080014; plus the length field 1080018.
TEST(FrameBytes, HeaderTable) {
  const struct {
    int width, height;
    uint32_t rowSize, imageSize, fileSize, messageSize;
  } cases[] = {
      {734, 490, 2204, 1079960, 1080014, 1080018},
      {4, 2, 12, 24, 78, 82},
      {1, 1, 4, 4, 58, 62},
      {3, 1, 12, 12, 66, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TBitmap32 view(c.width, c.height);
    std::vector<uint8_t> out;
    EncodeFrameMessage(view.Bits(), c.width, c.height, out);
    ASSERT_EQ(out.size(), c.messageSize);
    EXPECT_EQ(Be32(out, 0), c.fileSize);
    EXPECT_EQ(out[4], 'B');
    EXPECT_EQ(out[5], 'M');
    EXPECT_EQ(Le32(out, 4 + 2), c.fileSize);
    EXPECT_EQ(Le32(out, 4 + 6), 0u);
    EXPECT_EQ(Le32(out, 4 + 10), 54u);
    EXPECT_EQ(Le32(out, 4 + 14), 40u);
    EXPECT_EQ(Le32(out, 4 + 18), static_cast<uint32_t>(c.width));
    EXPECT_EQ(Le32(out, 4 + 22), static_cast<uint32_t>(c.height));
    // Planes and bits per pixel are 16-bit fields side by side; Le32 would read both as one
    // number.
    EXPECT_EQ(out[4 + 26] | (out[4 + 27] << 8), 1);
    EXPECT_EQ(out[4 + 28] | (out[4 + 29] << 8), 24);
    EXPECT_EQ(Le32(out, 4 + 30), 0u);
    EXPECT_EQ(Le32(out, 4 + 34), c.imageSize);
    // The last four header fields, at 38, 42, 46 and 50, stay zero.
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(Le32(out, 4 + at), 0u);
    EXPECT_EQ(BmpRowSize(c.width), c.rowSize);
  }
}

TEST(FrameBytes, The734x490LengthField) {
  TBitmap32 view(734, 490);
  std::vector<uint8_t> out;
  EncodeFrameMessage(view.Bits(), 734, 490, out);
  // 1080014 is 0x00107ACE: the length counts the BMP but not its own four bytes.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0x00, 0x10, 0x7A, 0xCE}));
}

TEST(FrameBytes, NoBufferGivesTheEmptyMessage) {
  // The old bytes must be replaced, not appended to.
  std::vector<uint8_t> out{1, 2, 3};
  EncodeFrameMessage(nullptr, 0, 0, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Pixels: the bottom row goes first, blue-green-red, the fourth byte dropped, rows padded with zeros.
TEST(FrameBytes, PixelOrderAndPadding) {
  TBitmap32 view(1, 2);
  const uint8_t top[4] = {1, 2, 3, 0xAA};
  const uint8_t bottom[4] = {4, 5, 6, 0xBB};
  std::copy(top, top + 4, view.Row(0));
  std::copy(bottom, bottom + 4, view.Row(1));
  std::vector<uint8_t> out;
  EncodeFrameMessage(view.Bits(), 1, 2, out);
  const std::vector<uint8_t> pixels(out.begin() + 4 + 54, out.end());
  EXPECT_EQ(pixels, (std::vector<uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));

  // 4 x 2: rows of exactly 12 bytes, no padding.
  TBitmap32 wide(4, 2);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = wide.Row(r) + x * 4;
      // The value tells row and column apart: 19 can only be r = 1, x = 3.
      p[0] = static_cast<uint8_t>(r * 16 + x);
      p[1] = 0x11;
      p[2] = 0x22;
      p[3] = 0xFF;
    }
  EncodeFrameMessage(wide.Bits(), 4, 2, out);
  ASSERT_EQ(out.size(), 4u + 54 + 24);
  EXPECT_EQ(out[58], 16);  // bottom row (r = 1), x = 0
  EXPECT_EQ(out[58 + 12], 0);  // top row, x = 0
  EXPECT_EQ(out[58 + 9], 19);  // bottom row, x = 3
}

// Rows are packed four pixels at a time up to their last few: every width puts each pixel in its
// place and pads with zeros, whichever way its row's end is reached.
TEST(FrameBytes, EveryWidthPacksEachPixelInPlace) {
  std::vector<uint8_t> out;
  // The widths cover all four remainders of a division by four, with and without full groups of
  // four before them.
  for (int width = 1; width <= 21; ++width) {
    SCOPED_TRACE(width);
    constexpr int kHeight = 3;
    TBitmap32 view(width, kHeight);
    for (int r = 0; r < kHeight; ++r)
      for (int i = 0; i < width * 4; ++i) view.Row(r)[i] = static_cast<uint8_t>(r * 101 + i * 7 + 1);
    // Leftovers of a larger frame must not show through.
    out.assign(4 + BmpFileSize(width, kHeight), 0xEE);
    EncodeFrameMessage(view.Bits(), width, kHeight, out);
    ASSERT_EQ(out.size(), 4u + BmpFileSize(width, kHeight));
    const size_t rowSize = BmpRowSize(width);
    for (int r = 0; r < kHeight; ++r) {
      // The message's first row is the view's bottom one.
      const uint8_t* row = out.data() + 4 + 54 + rowSize * static_cast<size_t>(kHeight - 1 - r);
      for (int x = 0; x < width; ++x)
        for (int channel = 0; channel < 3; ++channel)
          ASSERT_EQ(row[x * 3 + channel], view.Row(r)[x * 4 + channel]) << "row " << r << " x " << x;
      for (size_t pad = static_cast<size_t>(width) * 3; pad < rowSize; ++pad) ASSERT_EQ(row[pad], 0) << "padding";
    }
  }
}

TEST(FrameBytes, ReusedBufferShrinksAndGrows) {
  std::vector<uint8_t> out;
  TBitmap32 big(8, 8), small(1, 1);
  EncodeFrameMessage(big.Bits(), 8, 8, out);
  EncodeFrameMessage(small.Bits(), 1, 1, out);
  // 4 of length, 54 of header and one padded row of 4: nothing of the 8 x 8 frame may remain.
  EXPECT_EQ(out.size(), 62u);
  EncodeFrameMessage(big.Bits(), 8, 8, out);
  EXPECT_EQ(out.size(), 4u + BmpFileSize(8, 8));
}

}  // namespace
}  // namespace lv
