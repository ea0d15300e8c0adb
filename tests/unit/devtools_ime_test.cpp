// The input method over the protocol: the composition commands and the bounds reports of our
// page script.
#include <gtest/gtest.h>

#include "platform/cef/devtools/ime_protocol.h"

namespace lv {
namespace {

using nlohmann::json;

// Builds the parameters of a binding call as the browser would send them. The payload is a string
// that itself holds JSON, so the decoder has to parse a second time; the context id is an extra
// field it must tolerate.
json Binding(const std::string& payload, const std::string& name = kImeBindingName) {
  return {{"name", name}, {"payload", payload}, {"executionContextId", 7}};
}

// An empty range with no boxes is a valid report, sent when a composition ends. Coordinates are
// rounded down, not towards zero: -2.5 becomes -3, where truncation would give -2, and 3.9 becomes
// 3.
TEST(ImeBoundsReport, WellFormedReports) {
  const struct {
    const char* Name;
    std::string Payload;
    TImeBoundsReport Expected;
  } cases[] = {
      {"two characters",
       R"({"from":3,"to":5,"bounds":[[10,20,8,16],[18,20,9,16]]})",
       {{3, 5}, {{10, 20, 8, 16}, {18, 20, 9, 16}}}},
      {"composition ended", R"({"from":4,"to":4,"bounds":[]})", {{4, 4}, {}}},
      {"fractions go down", R"({"from":0,"to":1,"bounds":[[1.5,-2.5,3.9,0]]})", {{0, 1}, {{1, -3, 3, 0}}}},
  };
  // The result is an optional, so a refused report differs from each expected value and fails here
  // too.
  for (const auto& c : cases) EXPECT_EQ(ImeBoundsFromBinding(Binding(c.Payload)), c.Expected) << c.Name;
}

// One bad part discards the entire report; no row yields a shortened or corrected one. The caller
// sees the same empty optional for another binding's call as for a broken payload.
TEST(ImeBoundsReport, RefusedWhole) {
  // The loop includes kMaxImeBounds itself, so it writes one box more than the limit. Each box is
  // valid alone, which leaves the count as the only ground for refusal.
  const std::string tooMany = [] {
    std::string bounds;
    for (size_t i = 0; i <= kMaxImeBounds; ++i) bounds += std::string(i ? "," : "") + "[0,0,1,1]";
    return R"({"from":0,"to":1,"bounds":[)" + bounds + "]}";
  }();
  const struct {
    const char* Name;
    // Whole parameters rather than a payload text, because the last row needs a payload that is a
    // number, which Binding cannot make.
    json Params;
  } cases[] = {
      {"another binding", Binding(R"({"from":0,"to":0,"bounds":[]})", "somethingElse")},
      {"not JSON", Binding("{from:0")},
      {"not an object", Binding("[1,2]")},
      {"no bounds", Binding(R"({"from":0,"to":0})")},
      {"range backwards", Binding(R"({"from":5,"to":4,"bounds":[]})")},
      {"negative offset", Binding(R"({"from":-1,"to":0,"bounds":[]})")},
      {"fractional offset", Binding(R"({"from":0.5,"to":1,"bounds":[]})")},
      {"three numbers", Binding(R"({"from":0,"to":1,"bounds":[[1,2,3]]})")},
      {"a string", Binding(R"({"from":0,"to":1,"bounds":[[1,2,"3",4]]})")},
      {"negative width", Binding(R"({"from":0,"to":1,"bounds":[[1,2,-3,4]]})")},
      {"beyond any screen", Binding(R"({"from":0,"to":1,"bounds":[[1e300,2,3,4]]})")},
      {"too many characters", Binding(tooMany)},
      {"payload not a string", json{{"name", kImeBindingName}, {"payload", 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ImeBoundsFromBinding(c.Params), std::nullopt) << c.Name;
}

// Without a selection the caret goes behind the text: "a😀" is one unit plus a surrogate pair, so
// 3. The replacement keys appear only for a valid, forward range; since whole objects are
// compared, a stray key fails the row.
TEST(ImeCommands, SetComposition) {
  const struct {
    const char* Name;
    std::string Text;
    // kInvalidRange means no range given, which is different from an empty one such as {1, 1}, a
    // caret.
    TCefRange Replacement, Selection;
    json Expected;
  } cases[] = {
      {"caret inside", "かな", kInvalidRange, {1, 1}, {{"text", "かな"}, {"selectionStart", 1}, {"selectionEnd", 1}}},
      {"no selection: caret after the text, counted in UTF-16",
       "a😀",
       kInvalidRange,
       kInvalidRange,
       {{"text", "a😀"}, {"selectionStart", 3}, {"selectionEnd", 3}}},
      {"replacing a range",
       "QQ",
       {0, 1},
       {2, 2},
       {{"text", "QQ"}, {"selectionStart", 2}, {"selectionEnd", 2}, {"replacementStart", 0}, {"replacementEnd", 1}}},
      {"a backwards replacement is none",
       "x",
       {3, 1},
       {1, 1},
       {{"text", "x"}, {"selectionStart", 1}, {"selectionEnd", 1}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImeSetCompositionParams(c.Text, c.Replacement, c.Selection), c.Expected) << c.Name;
}

// Without a range to replace, inserting the text is enough. With one, a composition first covers
// the range and the insertion then commits it, so the order of the two commands matters.
TEST(ImeCommands, CommitAndCancel) {
  EXPECT_EQ(ImeCommitCommands("仮名", kInvalidRange),
            (std::vector<TProtocolCommand>{{"Input.insertText", {{"text", "仮名"}}}}));
  // The selection at 2 is the length of the two-character text, and only happens to equal the
  // start of the replaced range.
  EXPECT_EQ(ImeCommitCommands("仮名", {2, 4}),
            (std::vector<TProtocolCommand>{{"Input.imeSetComposition",
                                            {{"text", "仮名"},
                                             {"selectionStart", 2},
                                             {"selectionEnd", 2},
                                             {"replacementStart", 2},
                                             {"replacementEnd", 4}}},
                                           {"Input.insertText", {{"text", "仮名"}}}}));
  // Cancelling sets an empty composition with the caret at 0 and inserts nothing.
  EXPECT_EQ(ImeCancelCommand(),
            (TProtocolCommand{"Input.imeSetComposition", {{"text", ""}, {"selectionStart", 0}, {"selectionEnd", 0}}}));
}

// Neither bytes nor characters are counted: "仮名" takes six bytes in UTF-8 but 2 units, while "😀"
// lies outside the basic plane and takes 2 units alone. So "a😀b" gives 1 + 2 + 1 = 4.
TEST(ImeCommands, Utf16Length) {
  const struct {
    std::string Text;
    uint32_t Units;
  } cases[] = {{"", 0}, {"abc", 3}, {"é", 1}, {"仮名", 2}, {"😀", 2}, {"a😀b", 4}};
  for (const auto& c : cases) EXPECT_EQ(Utf16Length(c.Text), c.Units) << c.Text;
}

}  // namespace
}  // namespace lv
