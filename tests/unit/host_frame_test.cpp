/*
 * Checks TFrame, the host's decoder of 24-bit BMP payloads, against a hand-written picture,
 * lanternview's own encoder and damaged copies of that picture. TwoByTwo supplies the bytes; its
 * four different colours expose swapped channels, flipped rows and mirrored columns. The rejection
 * cases are told apart by their error text, and the last test writes a decoded frame to disk and
 * reads it back, through libpng for the PNG.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "host/frame.h"
#include "hostlink/bmp.h"
#include "support/temp_folder.h"

namespace lv::host {
namespace {

constexpr TRgb kRed{255, 0, 0};
constexpr TRgb kGreen{0, 255, 0};
constexpr TRgb kBlue{0, 0, 255};
constexpr TRgb kWhite{255, 255, 255};

// 2 x 2: red, green on top; blue, white below. Rows of 6 pixel bytes padded to 8, stored
// bottom row first, blue-green-red.
std::vector<uint8_t> TwoByTwo() {
  // The sizes must agree with each other: 54 header bytes plus 2 rows of 8 make the file size 70,
  // and the 16 in the info header counts the rows alone.
  return {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // info header
      0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,              // bottom row: blue, white
      0, 0, 0xFF, 0, 0xFF, 0, 0, 0,                    // top row: red, green
  };
}

// Stores the value lowest byte first, as BMP fields are: 71 becomes 47 00 00 00 in hexadecimal.
// The four bytes must already exist, since the vector is not grown.
void Put32(std::vector<uint8_t>& ABmp, size_t AOffset, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) ABmp[AOffset + static_cast<size_t>(i)] = static_cast<uint8_t>(AValue >> (8 * i));
}

class TempDir {
 public:
  // Joins the path without creating anything, so a name in a subfolder that does not exist gives a
  // path that cannot be written.
  std::string File(const std::string& AName) const { return (FTemp / AName).string(); }

 private:
  test::TTempFolder FTemp{"lv-host-frame"};
};

TEST(HostFrame, DecodesWithTopLeftOriginAndRedGreenBlueOrder) {
  const TFrame frame = TFrame::Decode(TwoByTwo());
  EXPECT_EQ(frame.Width(), 2);
  EXPECT_EQ(frame.Height(), 2);
  EXPECT_EQ(frame.Pixel(0, 0), kRed);
  EXPECT_EQ(frame.Pixel(1, 0), kGreen);
  EXPECT_EQ(frame.Pixel(0, 1), kBlue);
  EXPECT_EQ(frame.Pixel(1, 1), kWhite);
  EXPECT_EQ(frame.CountPixels(kWhite), 1u);
  // Columns 0 and 1 exist, so 2 is the first one past the edge. A negative row must be refused
  // too, not wrapped round to some other pixel.
  EXPECT_THROW(frame.Pixel(2, 0), std::out_of_range);
  EXPECT_THROW(frame.Pixel(0, -1), std::out_of_range);
}

// The host's decoder and lanternview's encoder must agree on a width whose rows need padding.
TEST(HostFrame, ReadsWhatLanternviewEncodes) {
  // Three pixels take 9 bytes, which the BMP pads to 12.
  const int width = 3;
  const int height = 2;
  std::vector<uint8_t> buffer(static_cast<size_t>(width * height * 4));
  // The 24 values run 1, 8, 15 up to 162 without a repeat, so a wrong row, column or channel
  // cannot match by chance.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> message;
  EncodeFrameMessage(buffer.data(), width, height, message);
  // The message starts with a four-byte length that is not part of the BMP, and Decode expects the
  // bytes from "BM" on.
  const TFrame frame = TFrame::Decode(std::span(message).subspan(4));
  ASSERT_EQ(frame.Width(), width);
  ASSERT_EQ(frame.Height(), height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Memory row 0 of the source is the picture's bottom row.
      const uint8_t* src = &buffer[static_cast<size_t>(((height - 1 - y) * width + x) * 4)];
      // Source pixels are blue, green, red, unused. For pixel 0,0 the source offset is (1 * 3 + 0)
      // * 4 = 12, where the bytes are 85, 92, 99, so the expected colour is red 99, green 92, blue
      // 85.
      EXPECT_EQ(frame.Pixel(x, y), (TRgb{src[2], src[1], src[0]})) << x << "," << y;
    }
}

TEST(HostFrame, RejectsEveryDeviationFromTheLayout) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Break;
    const char* Field;  // expected in the error text
  };
  // Several of these are valid BMP in general, such as a negative height for top-down rows or an
  // image size of 0 without compression, but the protocol's layout has one form. Offset 54 + 6 is
  // the first padding byte of the bottom row.
  const TCase cases[] = {
      {"empty payload", [](auto& b) { b.clear(); }, "empty"},
      {"truncated header", [](auto& b) { b.resize(40); }, "truncated header"},
      {"truncated pixels", [](auto& b) { b.pop_back(); }, "payload size"},
      {"trailing byte", [](auto& b) { b.push_back(0); }, "payload size"},
      {"wrong magic", [](auto& b) { b[1] = 'A'; }, "bfType"},
      {"file size", [](auto& b) { Put32(b, 2, 71); }, "bfSize"},
      {"reserved", [](auto& b) { b[6] = 1; }, "bfReserved1"},
      {"pixel offset", [](auto& b) { Put32(b, 10, 58); }, "bfOffBits"},
      {"core header", [](auto& b) { Put32(b, 14, 12); }, "biSize"},
      {"zero width", [](auto& b) { Put32(b, 18, 0); }, "biWidth"},
      {"top-down rows", [](auto& b) { Put32(b, 22, static_cast<uint32_t>(-2)); }, "biHeight"},
      {"planes", [](auto& b) { b[26] = 2; }, "biPlanes"},
      {"32 bits per pixel", [](auto& b) { b[28] = 32; }, "biBitCount"},
      {"bitfields", [](auto& b) { Put32(b, 30, 3); }, "biCompression"},
      {"image size left 0", [](auto& b) { Put32(b, 34, 0); }, "biSizeImage"},
      {"resolution", [](auto& b) { Put32(b, 38, 2835); }, "biXPelsPerMeter"},
      {"palette", [](auto& b) { Put32(b, 46, 2); }, "biClrUsed"},
      {"padding not zero", [](auto& b) { b[54 + 6] = 1; }, "padding"},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bmp = TwoByTwo();
    c.Break(bmp);
    // EXPECT_THROW would not show the message, and the message proves that the intended check
    // fired and not an earlier one.
    try {
      TFrame::Decode(bmp);
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const TFrameError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Field), std::string::npos) << c.Name << ": " << e.what();
    }
  }
}

TEST(HostFrame, SavesTheBytesAsReceivedAndAnUprightPng) {
  TempDir dir;
  const std::vector<uint8_t> bmp = TwoByTwo();
  const TFrame frame = TFrame::Decode(bmp);

  frame.SaveBmp(dir.File("f.bmp"));
  std::ifstream in(dir.File("f.bmp"), std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), bmp);

  frame.SavePng(dir.File("f.png"));
  // libpng wants the structure zeroed with the version set before the read begins.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.File("f.png").c_str())) << image.message;
  // Asking for plain RGB makes libpng convert to 3 bytes per pixel whatever the file holds, so the
  // buffer is 2 * 2 * 3 = 12 bytes. The row stride 0 below means packed rows, top row first.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  ASSERT_EQ(image.width, 2u);
  ASSERT_EQ(image.height, 2u);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));

  EXPECT_THROW(frame.SavePng(dir.File("missing/f.png")), std::runtime_error);
}

}  // namespace
}  // namespace lv::host
