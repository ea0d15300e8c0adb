// The console's bounded wait between the engine thread and the host, and the bound on one text.
#include <gtest/gtest.h>

#include <thread>

#include "hostlink/console_queue.h"
#include "platform/text/text_cut.h"

namespace lv {
namespace {

// `max` counts bytes, and the mark comes on top of it, so a cut text can be longer than `max`. In
// "a\xC3\xA9z" a bound of 2 falls between the two bytes of one character, so the cut moves back to
// after "a"; a bound of 3 falls after it and keeps it. A text exactly as long as the bound gets no
// mark.
TEST(TextCut, CutsOnACharacterBoundaryAndMarksTheCut) {
  const struct {
    const char* name;
    std::string text;
    size_t max;
    std::string expected;
  } cases[] = {
      {"fits", "abc", 3, "abc"},
      {"ASCII", "abcdef", 4, "abcd" + std::string(kCutMark)},
      {"inside a two-byte character", "a\xC3\xA9z", 2, "a" + std::string(kCutMark)},
      {"after a two-byte character", "a\xC3\xA9z", 3, "a\xC3\xA9" + std::string(kCutMark)},
      {"inside a four-byte character", "\xF0\x9F\x98\x80!", 3, std::string(kCutMark)},
      {"empty bound", "x", 0, std::string(kCutMark)},
  };
  for (const auto& c : cases) EXPECT_EQ(CutText(c.text, c.max), c.expected) << c.name;
}

// Waiting() is asked before each Next(), because Next() on an empty queue that is still open waits
// for a push or a close, and this one thread would hang.
std::vector<std::string> Drain(TConsoleQueue& queue) {
  std::vector<std::string> out;
  while (queue.Waiting() > 0) out.push_back(*queue.Next());
  return out;
}

TEST(ConsoleQueue, DropsTheOldestBeyondItsBoundAndSaysHowManyWhereTheyWere) {
  const struct {
    const char* name;
    size_t maxMessages, maxBytes;
    std::vector<std::string> pushed, delivered;
  } cases[] = {
      {"within the bound", 3, 100, {"a", "b", "c"}, {"a", "b", "c"}},
      {"by count", 3, 100, {"a", "b", "c", "d", "e"}, {DroppedConsoleNotice(2), "c", "d", "e"}},
      {"by bytes", 10, 6, {"aaa", "bbb", "cccc"}, {DroppedConsoleNotice(2), "cccc"}},
      {"one dropped", 2, 100, {"a", "b", "c"}, {DroppedConsoleNotice(1), "b", "c"}},
  };
  // By bytes: "aaa" and "bbb" fill the 6 exactly; "cccc" makes 10, and dropping "aaa" still leaves
  // 7, so "bbb" goes too and the notice says 2.
  for (const auto& c : cases) {
    TConsoleQueue queue(c.maxMessages, c.maxBytes);
    for (const auto& text : c.pushed) queue.Push(text);
    EXPECT_EQ(Drain(queue), c.delivered) << c.name;
    // Dropped and delivered texts must both be taken off the byte count, or the bound would shrink
    // with use.
    EXPECT_EQ(queue.WaitingBytes(), 0u) << c.name;
  }
  EXPECT_EQ(DroppedConsoleNotice(1), "[lanternview dropped 1 console message here: the host did not take them in time]");
}

// A gap after some were delivered is reported before the first message after it, not at the start.
TEST(ConsoleQueue, NoticeComesAtTheGap) {
  TConsoleQueue queue(2, 100);
  queue.Push("a");
  EXPECT_EQ(*queue.Next(), "a");
  // Four pushes into two places drop "b" and "c", so the notice stands before "d".
  for (const char* text : {"b", "c", "d", "e"}) queue.Push(text);
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{DroppedConsoleNotice(2), "d", "e"}));
}

TEST(ConsoleQueue, OneTextIsCutToItsBound) {
  TConsoleQueue queue;
  queue.Push(std::string(kMaxConsoleTextBytes + 10, 'x'));
  const std::string text = *queue.Next();
  EXPECT_EQ(text, std::string(kMaxConsoleTextBytes, 'x') + std::string(kCutMark));
}

TEST(ConsoleQueue, CloseWakesAWaitingReaderAndDropsWhatWaits) {
  TConsoleQueue queue;
  // Starts with a value, so an empty result can only come from Next() itself.
  std::optional<std::string> got = "unset";
  std::thread reader([&] { got = queue.Next(); });
  // The reader may not have reached Next() yet; a close before or during the wait must end it
  // alike.
  queue.Close();
  reader.join();
  EXPECT_FALSE(got.has_value());
  queue.Push("late");
  EXPECT_EQ(queue.Waiting(), 0u);
}

}  // namespace
}  // namespace lv
