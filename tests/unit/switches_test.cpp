/*
 * Drives command-line switch lookup and the text-to-integer conversion with tables of inputs and
 * expected results. The first table runs the whole path, from finding a parameter by name to
 * turning its value into a number or the fallback. The later tests take the steps apart: splitting
 * a parameter into name and value, then converting text by itself.
 */
#include <gtest/gtest.h>

#include "app/switches.h"
#include "platform/text/int_conv.h"

namespace lv {
namespace {

struct TSwitchCase {
  // Without the program name, which the loop puts in front.
  std::vector<std::string> params;
  const char* name;
  // Expected back both when no parameter matches and when the matching value does not convert, as
  // with 12abc.
  int32_t fallback;
  int32_t expected;
};

TEST(Switches, LookupAndConversionTable) {
  const TSwitchCase cases[] = {
      {{"-drawPort=5000"}, "drawPort", -1, 5000},
      {{"/DRAWPORT=5000"}, "drawPort", -1, 5000},
      {{"drawPort=5000"}, "drawPort", -1, 5000},
      {{"--drawPort=5000"}, "drawPort", -1, -1},  // one switch character only
      {{"-drawPort = 5000"}, "drawPort", -1, 5000},  // name and value trimmed
      {{"-drawPort="}, "drawPort", -1, -1},
      {{"-drawPort=5000", "-drawPort=6000"}, "drawPort", -1, 5000},  // first wins
      {{"-other=1", "-drawPort=6000"}, "drawPort", -1, 6000},
      {{"-showSelf"}, "showSelf", 1, 1},  // value is "-showSelf", not a number
      {{}, "showSelf", 1, 1},
      {{"-showSelf=0"}, "showSelf", 1, 0},
      {{"-showSelf=2"}, "showSelf", 1, 2},
      {{"-showSelf=-1"}, "showSelf", 1, -1},
      {{"-showSelf=01"}, "showSelf", 1, 1},
      {{"-showSelf=$1"}, "showSelf", 1, 1},
      {{"-parentID=0x1F"}, "parentID", 0, 31},
      {{"-parentID=x1f"}, "parentID", 0, 31},
      {{"-parentID=2147483648"}, "parentID", 0, 0},  // out of range
      {{"-parentID=12abc"}, "parentID", 0, 0},
      {{"-drawPort=\t70000 "}, "drawPort", -1, 70000},
      {{"-dr\xC3\xA4wPort=1"}, "dr\xC3\x84wPort", -1, -1},  // only a-z are case-folded
      {{"-DRAWPORT=7"}, " drawport ", -1, 7},
  };
  for (const auto& c : cases) {
    // Lookup skips parameter 0, so without this entry the first switch of each case would be
    // missed.
    std::vector<std::string> args{"lanternview"};
    args.insert(args.end(), c.params.begin(), c.params.end());
    const TCommandLine commandLine(args);
    EXPECT_EQ(commandLine.IntSwitch(c.name, c.fallback), c.expected)
        << "params " << (c.params.empty() ? "" : c.params[0]) << " name " << c.name;
  }
}

TEST(Switches, ParameterZeroIsNeverRead) {
  const TCommandLine commandLine({"-drawPort=1"});
  EXPECT_EQ(commandLine.GetCmdLineSwitchValue("drawPort", '=', "-/", true), "");
}

TEST(Switches, NameAndValueParts) {
  const TCommandLine commandLine({"prog", "-showSelf", "/a=b=c", " -x = y "});
  EXPECT_EQ(commandLine.GetParamSwitchName(1, '=', "-/", true), "showSelf");
  // With no separator the value is the whole parameter, which is why a bare -showSelf yields the
  // fallback in the table above.
  EXPECT_EQ(commandLine.GetParamSwitchValue(1, '=', true), "-showSelf");  // switch character kept
  EXPECT_EQ(commandLine.GetParamSwitchName(2, '=', "-/", true), "a");
  // Only the first separator splits; later ones belong to the value.
  EXPECT_EQ(commandLine.GetParamSwitchValue(2, '=', true), "b=c");
  // With false as the last argument the blanks around the value stay.
  EXPECT_EQ(commandLine.GetParamSwitchValue(3, '=', false), " y ");
  EXPECT_EQ(commandLine.GetParamSwitchName(0, '=', "-/", true), "");
  // One past the last parameter gives an empty name, as parameter 0 does.
  EXPECT_EQ(commandLine.GetParamSwitchName(4, '=', "-/", true), "");
}

// Decimal text must fit the signed range, but hex may fill all 32 bits and is read as two's
// complement: $FFFFFFFF is -1, while $100000000 needs a 33rd bit and fails.
TEST(IntConversion, Table) {
  const struct {
    const char* text;
    // Empty means the conversion fails, which keeps failure distinct from a converted 0.
    std::optional<int32_t> expected;
  } cases[] = {
      {"0", 0},
      {"  42", 42},
      {"+7", 7},
      {"-7", -7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$ff", 255},
      {"$FF", 255},
      {"x10", 16},
      {"X10", 16},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"12 ", std::nullopt},  // trailing space fails
      {"\t12", std::nullopt},  // only spaces lead
      {"1e3", std::nullopt},
      {"$fg", std::nullopt},
      {"00012", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(TryStrToInt(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace lv
