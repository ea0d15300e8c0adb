// The DevTools pipe's framing and the command/reply/event bookkeeping on top of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/cef/devtools/browser_session.h"
#include "platform/cef/devtools/devtools_connection.h"
#include "platform/cef/devtools/pipe_framing.h"
#include "platform/text/text_cut.h"

namespace lv {
namespace {

using namespace std::string_literals;

// Takes out the messages that are complete, without their closing NUL, until Next has none left.
// An unfinished tail stays in the reader for a later Feed.
std::vector<std::string> Drain(TPipeReader& reader) {
  std::vector<std::string> out;
  while (auto m = reader.Next()) out.push_back(*m);
  return out;
}

// The end of a read says nothing about the end of a message; the NUL alone does. In the partial
// tail case the two bytes of {b stay buffered, and an empty message between two NULs is still
// handed out.
TEST(PipeReader, SplitsAndJoinsMessagesWhereverTheReadsEnd) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Reads;
    std::vector<std::string> Messages;
    size_t LeftOver;
  };
  // The s suffix matters: a plain literal converted to std::string would stop at its first NUL and
  // lose the terminator.
  const TCase cases[] = {
      {"two in one read", {"{a}\0{b}\0"s}, {"{a}", "{b}"}, 0},
      {"one over three reads", {"{a", "b", "c}\0"s}, {"{abc}"}, 0},
      {"a partial tail waits", {"{a}\0{b"s}, {"{a}"}, 2},
      {"an empty read changes nothing", {"{a", "", "}\0"s}, {"{a}"}, 0},
      {"NUL alone in a read", {"{a}", "\0"s, "{b}", "\0"s}, {"{a}", "{b}"}, 0},
      {"an empty message", {"\0{a}\0"s}, {"", "{a}"}, 0},
  };
  for (const auto& c : cases) {
    TPipeReader reader;
    std::vector<std::string> got;
    for (const auto& read : c.Reads) {
      reader.Feed(read);
      // Drained after each read, not once at the end, so a message handed out too early would show
      // up in the result.
      for (auto& m : Drain(reader)) got.push_back(m);
    }
    EXPECT_EQ(got, c.Messages) << c.Name;
    EXPECT_EQ(reader.Buffered(), c.LeftOver) << c.Name;
  }
}

TEST(PipeReader, KeepsOrderAcrossManyMessagesFedInOddSlices) {
  std::string stream;
  std::vector<std::string> sent;
  for (int i = 0; i < 500; ++i) {
    sent.push_back(std::string(static_cast<size_t>(i % 37), 'x') + std::to_string(i));
    stream += sent.back() + '\0';
  }
  TPipeReader reader;
  std::vector<std::string> got;
  // Slices start at 1 and go 8, 15, 22 and so on up to 64, then 10, 17, and so forth. Against
  // messages of changing length the cuts land before, on and after the terminators.
  for (size_t at = 0, slice = 1; at < stream.size(); at += slice, slice = slice % 61 + 7) {
    reader.Feed(std::string_view(stream).substr(at, slice));
    for (auto& m : Drain(reader)) got.push_back(m);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(reader.Buffered(), 0u);
}

// A page's huge string (a console line of hundreds of MB) is cut as it arrives, never held whole;
// the cut keeps the JSON valid: no escape, UTF-8 character or surrogate pair is split.
TEST(PipeReader, CutsLongStringsAndDropsHugeMessages) {
  const std::string mark(kCutMark);
  struct TCase {
    const char* Name;
    std::string Stream;
    std::vector<std::string> Messages;
  };
  const TCase cases[] = {
      {"short strings stay", "{\"a\":\"abcd\",\"b\":\"\"}\0"s, {"{\"a\":\"abcd\",\"b\":\"\"}"}},
      {"ASCII", "{\"t\":\"abcdefghij\",\"n\":1}\0"s, {"{\"t\":\"abcdefgh" + mark + "\",\"n\":1}"}},
      {"an escaped quote is text", "{\"t\":\"ab\\\"cdefghij\"}\0"s, {"{\"t\":\"ab\\\"cdef" + mark + "\"}"}},
      {"a \\u escape stays whole", "{\"t\":\"abcdefg\\u00e9xyz\"}\0"s, {"{\"t\":\"abcdefg\\u00e9" + mark + "\"}"}},
      {"a lone high surrogate goes", "{\"t\":\"ab\\ud83d\\ude00xyz\"}\0"s, {"{\"t\":\"ab" + mark + "\"}"}},
      {"UTF-8 stays whole", "{\"t\":\"abcdefg\xC3\xA9xyz\"}\0"s, {"{\"t\":\"abcdefg\xC3\xA9" + mark + "\"}"}},
      {"a reply over the bound becomes an error", "{\"id\":7,\"result\":[" + std::string(100, '1') + "]}\0{}\0"s,
       {"{\"id\":7,\"error\":{\"code\":-1,\"message\":\"message too large\"}}", "{}"}},
      {"an event over the bound goes", "{\"method\":\"x\",\"params\":[" + std::string(100, '1') + "]}\0{}\0"s, {"{}"}},
  };
  for (const auto& c : cases) {
    // The same stream whole, byte by byte and in fives: the result must not depend on where a read
    // stops, even in the middle of an escape or a character.
    for (const size_t slice : {c.Stream.size(), size_t{1}, size_t{5}}) {
      TPipeReader reader(8, 64);
      std::vector<std::string> got;
      for (size_t at = 0; at < c.Stream.size(); at += slice) {
        reader.Feed(std::string_view(c.Stream).substr(at, slice));
        for (auto& m : Drain(reader)) got.push_back(m);
      }
      EXPECT_EQ(got, c.Messages) << c.Name << ", slices of " << slice;
      EXPECT_EQ(reader.Buffered(), 0u) << c.Name;
      // With exceptions turned off, parse marks bad JSON as discarded, so a broken cut fails the
      // test for its case.
      for (const auto& m : got) EXPECT_FALSE(nlohmann::json::parse(m, nullptr, false).is_discarded()) << c.Name;
    }
  }
}

// The bound holds memory to a few MiB whatever the browser sends.
TEST(PipeReader, AHugeStringCostsOnlyItsBound) {
  TPipeReader reader;
  reader.Feed("{\"text\":\"");
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 40; ++i) {
    reader.Feed(chunk);
    // Checked after each of the 40 chunks of 1 MiB, so a reader that collected the string and cut
    // it at the end would fail. The 64 spare bytes leave room for what surrounds the string, such
    // as the nine bytes before its text.
    ASSERT_LE(reader.Buffered(), kMaxPipeString + 64);
  }
  reader.Feed("\"}\0"s);
  const auto message = reader.Next();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(nlohmann::json::parse(*message)["text"].get<std::string>(), std::string(kMaxPipeString, 'x') + std::string(kCutMark));
}

class PipeWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both ends are non-blocking: a write to a full pipe returns at once, and ReadAll stops when
    // the pipe is empty instead of hanging.
    ASSERT_EQ(::pipe2(FFds, O_CLOEXEC | O_NONBLOCK), 0);
    // A write to a closed pipe must fail, not end the test binary.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &FOldMask);
  }
  void TearDown() override {
    for (int fd : FFds)
      if (fd >= 0) ::close(fd);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec none{0, 0};
    // A blocked SIGPIPE stays pending. It has to be taken off here, before the old mask returns,
    // or it would be delivered at that moment and end the test binary.
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
  }
  std::string ReadAll() {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(FFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  int FFds[2] = {-1, -1};
  sigset_t FOldMask;
};

// The bound of 10 counts the text without its terminator, so ten characters pass and eleven do
// not. A refused message leaves nothing behind: b follows directly after the first one.
TEST_F(PipeWriter, RefusesAMessageOverTheBoundAndSendsTheRest) {
  TPipeWriter writer(10);
  EXPECT_TRUE(writer.Enqueue("0123456789"));
  EXPECT_FALSE(writer.Enqueue("0123456789A"));
  EXPECT_TRUE(writer.Enqueue("b"));
  EXPECT_EQ(writer.WriteTo(FFds[1]), TPipeWriter::TWriteResult::Done);
  EXPECT_EQ(ReadAll(), "0123456789\0b\0"s);
  EXPECT_EQ(kMaxPipeMessage, 100u * 1024 * 1024);
}

TEST_F(PipeWriter, AFullPipeHoldsTheRestUntilItDrains) {
  // The two messages with their NULs come to 20006 bytes, so a pipe of 4096 takes several rounds
  // and the writer has to remember its place inside a message.
  ASSERT_GT(::fcntl(FFds[1], F_SETPIPE_SZ, 4096), 0);
  TPipeWriter writer;
  const std::string big(20000, 'q');
  ASSERT_TRUE(writer.Enqueue(big));
  ASSERT_TRUE(writer.Enqueue("tail"));
  std::string received;
  // The limit of 100 rounds turns a writer that makes no progress into a failed check instead of
  // an endless loop.
  for (int round = 0; round < 100 && writer.HasPending(); ++round) {
    const auto result = writer.WriteTo(FFds[1]);
    EXPECT_NE(result, TPipeWriter::TWriteResult::Failed);
    received += ReadAll();
  }
  received += ReadAll();
  EXPECT_FALSE(writer.HasPending());
  EXPECT_EQ(received, big + '\0' + "tail" + '\0');
}

TEST_F(PipeWriter, FailsOnceTheReaderIsGone) {
  ::close(FFds[0]);
  // Keeps TearDown from closing the same number a second time.
  FFds[0] = -1;
  TPipeWriter writer;
  ASSERT_TRUE(writer.Enqueue("x"));
  EXPECT_EQ(writer.WriteTo(FFds[1]), TPipeWriter::TWriteResult::Failed);
  // A failed write does not count as sent, so the message is still pending.
  EXPECT_TRUE(writer.HasPending());
}

// Writes what the connection has queued into a pipe of its own and splits it into messages. The
// write end is closed before reading, so the loop ends at end of file. There is a single write, so
// the queued text must fit into the pipe at once.
std::vector<std::string> Sent(TDevToolsConnection& connection) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  connection.Writer().WriteTo(fds[1]);
  ::close(fds[1]);
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  TPipeReader reader;
  reader.Feed(text);
  return Drain(reader);
}

TEST(DevToolsConnection, NumbersCommandsAndHandsEachReplyToItsOwnContinuation) {
  TDevToolsConnection connection;
  std::vector<std::string> log;
  const int first = connection.Send("Page.navigate", {{"url", "about:blank"}}, "S1",
                                    [&](const nlohmann::json& result, const nlohmann::json* error) {
                                      log.push_back("first " + result.dump() + (error ? " error" : ""));
                                    });
  const int second = connection.Send("Browser.close", nlohmann::json::object(), {},
                                     [&](const nlohmann::json&, const nlohmann::json* error) {
                                       log.push_back("second " + (error ? error->value("message", "") : ""));
                                     });
  EXPECT_NE(first, second);
  const auto sent = Sent(connection);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent[0]),
            (nlohmann::json{{"id", first}, {"method", "Page.navigate"}, {"params", {{"url", "about:blank"}}},
                            {"sessionId", "S1"}}));
  EXPECT_FALSE(nlohmann::json::parse(sent[1]).contains("sessionId"));

  // Replies out of order, one split across two reads.
  const std::string replies = nlohmann::json{{"id", second}, {"error", {{"message", "nope"}}}}.dump() + '\0' +
                              nlohmann::json{{"id", first}, {"result", {{"frameId", "F"}}}, {"sessionId", "S1"}}.dump() +
                              '\0';
  // Byte 30 falls inside the first reply, which belongs to the second command. The pieces must be
  // joined, and the replies matched by id rather than by order.
  connection.Feed(std::string_view(replies).substr(0, 30));
  connection.Feed(std::string_view(replies).substr(30));
  EXPECT_EQ(log, (std::vector<std::string>{"second nope", R"(first {"frameId":"F"})"}));
  EXPECT_EQ(connection.WaitingReplies(), 0u);
}

// An event without a sessionId is handed on with an empty session. The text that is not JSON and
// the reply to an id nobody sent are skipped, and the event after them still arrives.
TEST(DevToolsConnection, RoutesEventsByTheirSessionAndIgnoresGarbage) {
  TDevToolsConnection connection;
  std::vector<std::string> events;
  connection.SetEventHandler([&](const std::string& session, const std::string& method, const nlohmann::json& params) {
    events.push_back(session + "|" + method + "|" + params.dump());
  });
  connection.Feed("{\"method\":\"Target.targetCreated\",\"params\":{\"a\":1}}\0"s
                  "not json\0"s
                  "{\"id\":99,\"result\":{}}\0"s
                  "{\"method\":\"Console.messageAdded\",\"params\":{},\"sessionId\":\"P\"}\0"s);
  EXPECT_EQ(events, (std::vector<std::string>{R"(|Target.targetCreated|{"a":1})", "P|Console.messageAdded|{}"}));
}

TEST(DevToolsConnection, AMessageOverTheBoundIsNotSentAndItsContinuationHearsWhy) {
  TDevToolsConnection connection(64);
  bool failed = false;
  ::testing::internal::CaptureStderr();
  // The expression alone is longer than the bound of 64. The continuation is called before Send
  // returns, with an error, and the returned id is 0 because no command is under way.
  const int id = connection.Send("Runtime.evaluate", {{"expression", std::string(100, 'x')}}, "S",
                                 [&](const nlohmann::json&, const nlohmann::json* error) { failed = error != nullptr; });
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(connection.Writer().HasPending());
  EXPECT_EQ(stderrText.rfind("lanternview: Runtime.evaluate not sent", 0), 0u) << stderrText;
}

// Without this, continuations would wait forever for a browser that has gone. The counter would
// pass 3 if one of them were called twice.
TEST(DevToolsConnection, FailAllEndsEveryWaitingCommand) {
  TDevToolsConnection connection;
  int failures = 0;
  for (int i = 0; i < 3; ++i)
    connection.Send("X.y", nlohmann::json::object(), {},
                    [&](const nlohmann::json&, const nlohmann::json* error) { failures += error ? 1 : 0; });
  connection.FailAll("gone");
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(connection.WaitingReplies(), 0u);
}

// A capture reads the pipe ahead; what it read is handled in the loop's next turn, in order, and
// a message cut at the end of the chunk is completed by the next read.
TEST(DevToolsConnection, WhatIsReadAheadIsHandledInTheNextTurnInOrder) {
  TDevToolsConnection connection;
  std::vector<std::string> log;
  connection.SetEventHandler([&](const std::string&, const std::string& method, const nlohmann::json&) {
    log.push_back(method);
  });
  const int id = connection.Send("Runtime.evaluate", nlohmann::json::object(), "S",
                                 [&](const nlohmann::json&, const nlohmann::json*) { log.push_back("reply"); });
  const std::string stream = "{\"method\":\"A.one\",\"params\":{}}\0"s + "{\"id\":" + std::to_string(id) +
                             ",\"result\":{}}\0"s + "{\"method\":\"A.three\",\"params\":{}}\0"s +
                             "{\"method\":\"A.four\",\"params\":{}}\0"s;
  // Cuts inside the name A.three, so the part read ahead holds an event, a reply and the beginning
  // of a third message.
  const size_t cut = stream.find("A.three") + 3;
  connection.ReadAhead(std::string_view(stream).substr(0, cut));
  // Two messages are already complete, yet neither may be handled: reading ahead only stores
  // bytes, and all of them are still counted.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(connection.ReadAheadBytes(), cut);

  // What was stored goes first and the new bytes are joined to its end. Handling the new bytes by
  // themselves would break A.three and change the order.
  connection.Feed(std::string_view(stream).substr(cut));
  EXPECT_EQ(log, (std::vector<std::string>{"A.one", "reply", "A.three", "A.four"}));
  EXPECT_EQ(connection.ReadAheadBytes(), 0u);

  // A turn that reads nothing more still handles what was read ahead.
  log.clear();
  connection.ReadAhead("{\"method\":\"A.five\",\"params\":{}}\0"s);
  connection.DispatchReadAhead();
  EXPECT_EQ(log, (std::vector<std::string>{"A.five"}));
  EXPECT_EQ(connection.ReadAheadBytes(), 0u);
}

// Looks into stored messages without handling them. The name must be the message's own method: a
// console line or a reply can carry the same words as text, and a plain search of the bytes would
// be fooled by it.
TEST(DevToolsConnection, ReadAheadTellsOfAnEventByItsMethodNotByTheTextsInIt) {
  const struct {
    const char* Name;
    std::string Bytes;
    bool Holds;
  } cases[] = {
      {"a dialog opening on the page's session",
       R"({"method":"Page.javascriptDialogOpening","params":{"type":"alert"},"sessionId":"S"})"s + '\0', true},
      {"the page's renderer died", R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"S"})"s + '\0',
       true},
      {"a target's renderer died, after other messages",
       R"({"id":3,"result":{}})"s + '\0' + R"({"method":"Target.targetCrashed","params":{"targetId":"T"}})" + '\0',
       true},
      {"a console line that names the event",
       R"({"method":"Console.messageAdded","params":{"message":{"text":"Page.javascriptDialogOpening"}},"sessionId":"S"})"s +
           '\0',
       false},
      {"a reply that names it",
       R"({"id":4,"result":{"result":{"type":"string","value":"Target.targetCrashed"}}})"s + '\0', false},
      {"a dialog closing", R"({"method":"Page.javascriptDialogClosed","params":{},"sessionId":"S"})"s + '\0', false},
  };
  for (const auto& c : cases) {
    TDevToolsConnection connection;
    connection.ReadAhead(c.Bytes);
    EXPECT_EQ(connection.ReadAheadHolds(kPageCoveringEvents), c.Holds) << c.Name;
    // Once handled, the events are no longer ahead, so the same question has to be answered with
    // no, whatever it was before.
    connection.DispatchReadAhead();
    EXPECT_FALSE(connection.ReadAheadHolds(kPageCoveringEvents)) << c.Name << ": handled already";
  }
}

}  // namespace
}  // namespace lv
