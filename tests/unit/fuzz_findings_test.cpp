// Inputs the fuzz targets (fuzz/) found to break something, kept as cases so the fixes stay.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/devtools/devtools_connection.h"
#include "platform/cef/devtools/protocol_mapping.h"
#include "render/paint_copy.h"

namespace lv {
namespace {

// Each rectangle copies the pixels it covers inside both pictures, and nothing else.
TEST(PaintCopyFindings, RectanglesOutsideEitherPictureCopyOnlyWhatIsInside) {
  const struct {
    const char* name;
    int targetWidth, targetHeight, sourceWidth, sourceHeight;
    TCefRect rect;
  } cases[] = {
      {"starts far below both (fuzz_paint_copy)", 22, 9, 18, 3, {16, 576790477, 32, 37}},
      {"starts just below the target", 4, 3, 4, 5, {0, 3, 4, 2}},
      {"starts below the source only", 4, 5, 4, 3, {1, 3, 2, 2}},
      {"starts right of both", 4, 3, 4, 3, {4, 0, 1, 1}},
      {"largest origin", 4, 3, 4, 3, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
      {"largest size", 4, 3, 6, 2, {1, 1, INT_MAX, INT_MAX}},
      {"negative size", 4, 3, 4, 3, {1, 1, -5, -5}},
  };
  // The expected picture is built pixel by pixel with a plain loop and compared whole, so a pixel
  // copied outside the rectangle fails as surely as one left out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int stride = c.targetWidth * 4;
    std::vector<uint8_t> source(static_cast<size_t>(c.sourceWidth * c.sourceHeight * 4));
    // The values differ from byte to byte and begin at 1, so copied pixels stand out from the
    // zeroed target.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> target(static_cast<size_t>(stride * c.targetHeight), 0);
    std::vector<uint8_t> expected = target;
    const int64_t width = std::min(c.targetWidth, c.sourceWidth), height = std::min(c.targetHeight, c.sourceHeight);
    // The sums are made in 64 bits, since INT_MAX + INT_MAX does not fit an int. For the largest
    // size, pictures of 4 x 3 and 6 x 2 share 4 x 2, so the rectangle at 1, 1 copies three pixels
    // of row 1. The source is top-down and the target bottom-up, so row y lands in row
    // targetHeight - 1 - y.
    for (int64_t y = c.rect.y; y < std::min<int64_t>(int64_t{c.rect.y} + c.rect.height, height); ++y)
      for (int64_t x = c.rect.x; x < std::min<int64_t>(int64_t{c.rect.x} + c.rect.width, width); ++x)
        for (int64_t b = 0; b < 4; ++b)
          expected[static_cast<size_t>((c.targetHeight - 1 - y) * stride + x * 4 + b)] =
              source[static_cast<size_t>((y * c.sourceWidth + x) * 4 + b)];
    CopyDirtyRects({target.data(), c.targetWidth, c.targetHeight, stride}, std::span(&c.rect, 1), source.data(),
                   c.sourceWidth, c.sourceHeight);
    EXPECT_EQ(target, expected);
  }
}

// A message whose fields have unexpected types is dropped; it must not throw out of Feed (which
// would end the engine thread and the process), and the messages after it still arrive.
TEST(DevToolsConnectionFindings, AMessageWithFieldsOfTheWrongTypeIsDroppedAndTheNextOneArrives) {
  const char* const cases[] = {
      // an event handler reading "text" as a string (fuzz_devtools)
      R"({"method":"Console.messageAdded","sessionId":"S","params":{"message":{"text":5}}})",
      R"({"method":"Console.messageAdded","sessionId":"S","params":[1]})",
      R"({"method":"Console.messageAdded","sessionId":7,"params":{}})",
      R"({"method":"Console.messageAdded","sessionId":null})",
      R"({"id":1,"result":{"sessionId":42}})",
      R"({"id":1,"result":[]})",
  };
  for (const char* bad : cases) {
    SCOPED_TRACE(bad);
    TDevToolsConnection connection;
    int replies = 0;
    // A request is made first, so that the cases shaped as replies have something to answer.
    connection.Send("Target.attachToTarget", nlohmann::json::object(), {},
                    [&replies](const nlohmann::json& result, const nlohmann::json* error) {
                      ++replies;
                      // value throws when the field has another type or the result is no object,
                      // as with 42 or []. The exception then starts inside Feed, which has to stop
                      // it.
                      if (!error) (void)result.value("sessionId", "");
                    });
    std::vector<std::string> events;
    connection.SetEventHandler([&events](const std::string& session, const std::string& method,
                                         const nlohmann::json& params) {
      // An array of params throws here, and a text of 5 on the next line, before anything is added
      // to events.
      const auto& message = params.value("message", nlohmann::json::object());
      events.push_back(session + " " + method + " " + message.value("text", ""));
    });
    const std::string good = R"({"method":"Console.messageAdded","sessionId":"S","params":{"message":{"text":"ok"}}})";
    // A zero byte ends each message. Both go in one call, so dropping the bad one must not lose
    // the rest of the input.
    EXPECT_NO_THROW(connection.Feed(std::string(bad) + '\0' + good + '\0'));
    ASSERT_FALSE(events.empty());
    // Only the last event is compared, because a bad message may or may not give an event of its
    // own.
    EXPECT_EQ(events.back(), "S Console.messageAdded ok");
    EXPECT_LE(replies, 1);
  }
}

// Fractions are cut towards zero, numbers out of range stop at 2^30 on either side, and a missing
// or wrongly typed field gives the default, here -1. The largest unsigned 64-bit number must be
// seen as unsigned: read as signed it would be -1, just like the default.
TEST(ProtocolMappingFindings, IntegerFieldsOfAnyTypeReadWithoutOverflow) {
  const struct {
    const char* json;
    int expected;
  } cases[] = {
      {R"({"line":12})", 12},
      {R"({"line":-3})", -3},
      {R"({"line":12.9})", 12},
      {R"({"line":-1e308})", -(1 << 30)},  // a double far out of int's range (fuzz_devtools)
      {R"({"line":1e308})", 1 << 30},
      {R"({"line":18446744073709551615})", 1 << 30},
      {R"({"line":-9223372036854775808})", -(1 << 30)},
      {R"({"line":"12"})", -1},
      {R"({"line":null})", -1},
      {R"({})", -1},
      {R"([1])", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsonInt(nlohmann::json::parse(c.json), "line", -1), c.expected) << c.json;
}

}  // namespace
}  // namespace lv
