// --help and --version answer on stdout and end, without a display, a profile or a connection;
// an engine sub-process switch still wins over both.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace lv::e2e {
namespace {

struct TAnswerCase {
  const char* Name;
  const char* Arguments;
  std::vector<std::string> Contains;  // empty: nothing at all on stdout
  friend void PrintTo(const TAnswerCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class InformationSwitches : public ::testing::TestWithParam<TAnswerCase> {};

TEST_P(InformationSwitches, AnswerWithoutStartingTheEngine) {
  // A drawPort nobody listens on: had the program gone on, it would have failed to connect.
  const std::string command = std::string("timeout -k 5 60 '") + LV_BINARY_DIR + "/lanternview' -drawPort=1 " +
                              GetParam().Arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  if (GetParam().Contains.empty()) {
    EXPECT_EQ(output, "");
  }
  for (const std::string& text : GetParam().Contains) EXPECT_NE(output.find(text), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InformationSwitches,
    ::testing::Values(TAnswerCase{"Help", "--help", {"-drawPort=", "-parentID=", "-showSelf=", "exit codes"}},
                      TAnswerCase{"Version", "--version", {"lanternview 0.", "Chromium 1"}},
                      TAnswerCase{"SubProcessWins", "--type=renderer --version", {}}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

}  // namespace
}  // namespace lv::e2e
