// Giving back the X server's framebuffer beyond the view: on a file laid out as Xvfb lays out
// screen 0 under -fbdir, no display needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cef/x11/xvfb_server.h"
#include "support/temp_folder.h"

namespace lv {
namespace {

void PutBigEndian32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

class Framebuffer : public ::testing::Test {
 protected:
  // A 32-bit screen of kWidth x kHeight after a header whose size and colour map do not end on a
  // page, as the server's do not; every pixel byte is 0xAB.
  static constexpr int kWidth = 4097, kHeight = 600;
  static constexpr uint32_t kHeaderSize = 112, kColours = 256;

  // A memory file system where there is one, as the engine picks; holes work on disks as well.
  static std::filesystem::path Parent() {
    return std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
  }

  void WriteScreen() const {
    std::string header(kHeaderSize + kColours * 12, '\0');
    PutBigEndian32(header, 0, kHeaderSize);
    PutBigEndian32(header, 5 * 4, kHeight);
    PutBigEndian32(header, 11 * 4, 32);
    PutBigEndian32(header, 12 * 4, kWidth * 4);
    PutBigEndian32(header, 19 * 4, kColours);
    std::ofstream out(FPath, std::ios::binary);
    out << header << std::string(static_cast<size_t>(kWidth) * 4 * kHeight, '\xAB');
  }

  long long HeldBytes() const {
    struct stat info;
    return ::stat(FPath.c_str(), &info) == 0 ? static_cast<long long>(info.st_blocks) * 512 : -1;
  }
  // Whether every byte of the top-left width x height pixels is still 0xAB.
  bool KeptInside(int width, int height) const {
    std::ifstream in(FPath, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t pixels = kHeaderSize + kColours * 12;
    for (int y = 0; y < height; ++y)
      for (size_t x = 0; x < static_cast<size_t>(width) * 4; ++x)
        if (file[pixels + static_cast<size_t>(y) * kWidth * 4 + x] != '\xAB') return false;
    return true;
  }

  test::TTempFolder FTemp{"lv-framebuffer-test", Parent()};
  const std::string FFolder = FTemp.String(), FPath = FFolder + "/Xvfb_screen0";
};

TEST_F(Framebuffer, PagesBeyondTheViewAreFreedAndThePixelsInsideKept) {
  WriteScreen();
  const long long whole = HeldBytes();
  ASSERT_GT(whole, static_cast<long long>(kWidth) * 4 * kHeight - 4096);
  struct TCase {
    int Width, Height;
    double MostKept;  // of the whole file
  };
  // Narrow and short, wide and short, narrow and tall, and the whole screen.
  for (const TCase& c : {TCase{735, 101, 0.1}, TCase{4097, 101, 0.2}, TCase{300, 600, 0.45}, TCase{4097, 600, 1.0}}) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    WriteScreen();
    ReleaseFramebufferOutside(FPath, c.Width, c.Height);
    EXPECT_TRUE(KeptInside(c.Width, c.Height));
    EXPECT_LE(HeldBytes(), static_cast<long long>(whole * c.MostKept));
  }
  // A file that is not there is no fault.
  ReleaseFramebufferOutside(FFolder + "/none", 10, 10);
}

}  // namespace
}  // namespace lv
