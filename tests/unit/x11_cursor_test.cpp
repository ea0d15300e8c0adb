// The cursor theme we give the browser and the recognition of its pictures; no display needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/cef/x11/x11_cursor.h"
#include "support/result.h"

namespace lv {
namespace {

// Builds the value from the highest byte down, so the byte at the lowest address ends up lowest:
// 10 00 00 00 in hex reads as 16. The checked access throws on a file that is too short, which
// fails the test instead of reading past the end.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
  return value;
}

// A square picture in one colour, as a list of side times side pixels.
std::vector<uint32_t> Flat(int side, uint32_t colour) {
  return std::vector<uint32_t>(static_cast<size_t>(side) * static_cast<size_t>(side), colour);
}

// A set's insert reports false for a value it already holds, which is how a repeated name or type
// shows. CT_CUSTOM must stay out because it is the answer for pictures that are not ours.
TEST(CursorTheme, OneNameAndOnePicturePerType) {
  std::set<std::string> names;
  std::set<TCefCursorType> types;
  for (const TCursorThemeName& entry : CursorThemeNames()) {
    EXPECT_TRUE(names.insert(entry.Name).second) << entry.Name << " twice";
    EXPECT_TRUE(types.insert(entry.Type).second) << "type " << entry.Type << " twice";
    EXPECT_NE(entry.Type, CT_CUSTOM);
    EXPECT_NE(entry.Type, CT_NONE) << "the browser draws `cursor: none` itself";
  }
}

// The file as the browser reads it: header, one table entry, one image, the pixels after.
TEST(CursorTheme, FilesInTheCursorFileFormat) {
  const std::string file = CursorThemeFile(CT_COLUMNRESIZE);
  // File header, one table entry and image header together: the pixels start at byte 64. The size
  // check below also guarantees whole four-byte pixels for the loop at the end.
  constexpr size_t kPixels = 16 + 12 + 36;
  ASSERT_EQ(file.size(), kPixels + 4u * kCursorPictureSide * kCursorPictureSide);
  EXPECT_EQ(file.substr(0, 4), "Xcur");
  EXPECT_EQ(Le32(file, 4), 16u);          // header size
  EXPECT_EQ(Le32(file, 12), 1u);          // table entries
  EXPECT_EQ(Le32(file, 16), 0xFFFD0002u);  // an image
  // 16 bytes of header plus the one 12-byte table entry: the image follows the table directly.
  EXPECT_EQ(Le32(file, 24), 28u);         // where it lies
  EXPECT_EQ(Le32(file, 28), 36u);         // image header size
  // The image's own header repeats the type given in its table entry.
  EXPECT_EQ(Le32(file, 32), 0xFFFD0002u);
  EXPECT_EQ(Le32(file, 44), static_cast<uint32_t>(kCursorPictureSide));  // width
  EXPECT_EQ(Le32(file, 48), static_cast<uint32_t>(kCursorPictureSide));  // height
  for (size_t at = kPixels; at < file.size(); at += 4) ASSERT_EQ(Le32(file, at), CursorPictureColour(CT_COLUMNRESIZE));
}

TEST(CursorTheme, WrittenWhereTheBrowserLooks) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("lv-theme-test-" + std::to_string(::getpid()));
  ASSERT_TRUE(test::Ok(WriteCursorTheme(folder.string())));
  EXPECT_TRUE(std::filesystem::exists(folder / "default" / "index.theme"));
  for (const TCursorThemeName& entry : CursorThemeNames()) {
    // A file that is missing reads as empty text and so fails the comparison with its entry's
    // name.
    std::ifstream in(folder / "default" / "cursors" / entry.Name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), CursorThemeFile(entry.Type)) << entry.Name;
  }
  std::filesystem::remove_all(folder);
}

// The round trip: the colour drawn for a type must lead back to that same type.
TEST(RecognizeCursor, OurPicturesNameTheirTypes) {
  for (const TCursorThemeName& entry : CursorThemeNames()) {
    EXPECT_EQ(RecognizeCursor(kCursorPictureSide, kCursorPictureSide,
                              Flat(kCursorPictureSide, CursorPictureColour(entry.Type))),
              entry.Type)
        << entry.Name;
  }
}

TEST(RecognizeCursor, EverythingElse) {
  std::vector<uint32_t> oneOff = Flat(16, CursorPictureColour(CT_HAND));
  // One opaque black pixel, in row 12, column 8 of the 16 x 16; the other 255 keep our colour.
  oneOff[200] = 0xFF000000u;
  std::vector<uint32_t> faint = Flat(4, 0);
  // Black with an alpha of 1 out of 255: barely there, yet enough that the picture does not count
  // as cursor none.
  faint[5] = 0x01000000u;
  const struct {
    const char* Name;
    int Width, Height;
    std::vector<uint32_t> Pixels;
    TCefCursorType Expected;
  } cases[] = {
      {"scaled up, still ours", 32, 32, Flat(32, CursorPictureColour(CT_IBEAM)), CT_IBEAM},
      {"not one colour: a page's picture", 16, 16, oneOff, CT_CUSTOM},
      {"our mark with a type we never drew", 16, 16, Flat(16, CursorPictureColour(CT_CUSTOM)), CT_CUSTOM},
      {"another colour", 16, 16, Flat(16, 0xFF4C5700u | CT_HAND), CT_CUSTOM},
      {"our colour, not opaque", 16, 16, Flat(16, CursorPictureColour(CT_HAND) & 0x7FFFFFFFu), CT_CUSTOM},
      {"nothing visible: cursor none", 1, 1, {0}, CT_NONE},
      {"one faint pixel is visible", 4, 4, faint, CT_CUSTOM},
      {"fewer pixels than the size says", 16, 16, Flat(4, CursorPictureColour(CT_HAND)), CT_CUSTOM},
      {"empty", 0, 0, {}, CT_CUSTOM},
  };
  for (const auto& c : cases) EXPECT_EQ(RecognizeCursor(c.Width, c.Height, c.Pixels), c.Expected) << c.Name;
}

}  // namespace
}  // namespace lv
