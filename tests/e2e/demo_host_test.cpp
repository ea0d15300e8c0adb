// The reference host as a person runs it: what it leaves on the disk.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace lv::e2e {
namespace {

namespace fs = std::filesystem;

// One run of the host. Flags goes unquoted into the shell command, so an empty string adds no
// argument, while Name becomes part of the output folder and of the test's name, where only
// letters and digits fit.
struct TDemoCase {
  const char* Name;
  const char* Flags;
  bool NumberedBmp;
  bool NumberedPng;
  // GoogleTest finds this through the argument's type and prints the name instead of the raw bytes
  // of the struct.
  friend void PrintTo(const TDemoCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class DemoHost : public ::testing::TestWithParam<TDemoCase> {
 protected:
  void SetUp() override {
    // The process id and the case name keep test runs that go on at the same time out of each
    // other's folder.
    FOut = fs::temp_directory_path() / ("lv-demo-host-" + std::to_string(::getpid()) + "-" + GetParam().Name);
    // Process ids come round again, and numbered frames left by an older run would be counted as
    // this one's.
    fs::remove_all(FOut);
  }
  void TearDown() override { fs::remove_all(FOut); }

  size_t CountNumbered(const std::string& extension) const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(FOut)) {
      const std::string name = entry.path().filename().string();
      // Only a name that begins with "frame-" counts, so latest.bmp and latest.png never do.
      if (name.rfind("frame-", 0) == 0 && entry.path().extension() == extension) ++count;
    }
    return count;
  }

  fs::path FOut;
};

TEST_P(DemoHost, KeepsTheLatestPictureAndNumberedFramesOnlyWhenAsked) {
  const std::string host = std::string(LV_BINARY_DIR) + "/lanternview-host";
  const std::string page = std::string("file://") + LV_SOURCE_DIR + "/pages/demo.html";
  // The host stops itself after three pictures; timeout(1) is the deadline should it hang.
  const std::string command = "timeout -k 10 240 '" + host + "' --quiet --frames 3 --seconds 200 --out '" +
                              FOut.string() + "' --load '" + page + "' " + GetParam().Flags + " > '" +
                              FOut.string() + ".log' 2>&1";
  fs::create_directories(FOut);
  const int status = std::system(command.c_str());
  // A host stopped by timeout(1) also ends here, as that gives a nonzero exit status. The
  // assertion returns before the log is removed, so the log of a failed run stays beside the
  // folder.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  fs::remove(FOut.string() + ".log");

  EXPECT_TRUE(fs::is_regular_file(FOut / "latest.png"));
  EXPECT_TRUE(fs::is_regular_file(FOut / "latest.bmp"));
  EXPECT_GT(fs::file_size(FOut / "latest.bmp"), 54u);
  // Checks both directions: numbered files must be there when the flag asks for them and must be
  // missing when it does not.
  EXPECT_EQ(CountNumbered(".bmp") > 0, GetParam().NumberedBmp);
  EXPECT_EQ(CountNumbered(".png") > 0, GetParam().NumberedPng);
  EXPECT_FALSE(fs::exists(FOut / "latest.bmp.tmp"));
  EXPECT_FALSE(fs::exists(FOut / "latest.png.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Flags, DemoHost,
                         ::testing::Values(TDemoCase{"plain", "", false, false},
                                           TDemoCase{"keepall", "--keep-all", true, false},
                                           TDemoCase{"pngall", "--png-all", false, true}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

}  // namespace
}  // namespace lv::e2e
