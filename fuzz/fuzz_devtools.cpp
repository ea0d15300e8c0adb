// The DevTools pipe's reader and the connection's dispatch on any bytes. Messages must split at
// NUL exactly; every reply handler runs at most once, and exactly once after FailAll; nothing in
// the bytes may throw out of Feed. The handlers read replies and events as the engine does, so a
// message the engine cannot take shows up here.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/cef/devtools/browser_session.h"
#include "platform/cef/devtools/devtools_connection.h"
#include "platform/cef/devtools/protocol_mapping.h"

namespace {

using lv::fuzz::Fail;
using nlohmann::json;

size_t Sink = 0;  // keeps the reads from being optimised away

// Runtime.evaluate's reads, as the engine makes them; integers through JsonInt, since value<int>()
// would convert a huge double with undefined behaviour.
void ReadExceptionDetails(const json& details) {
  Sink += lv::UncaughtExceptionText(details).size();
  Sink += details.value("url", "").size();
  Sink += static_cast<size_t>(lv::JsonInt(details, "lineNumber", 0) + 1);
}

// Each event as the engine reads it: decoded once, then what the engine itself reacts to.
void ReadEvent(const std::string& sessionId, const std::string& method, const json& params) {
  const lv::TProtocolEvent event = lv::DecodeProtocolEvent(method, params);
  Sink += event.index();
  if (const auto reaction = lv::BrowserEventOf(sessionId.empty(), event)) Sink += reaction->index();
}

void ReadReply(int kind, const json& result) {
  switch (kind) {
    case 0:  // Target.attachToTarget
      Sink += result.value("sessionId", "").size();
      break;
    case 1:  // Browser.getWindowForTarget
      Sink += static_cast<size_t>(lv::JsonInt(result, "windowId", 0));
      break;
    case 2:  // Runtime.evaluate
      if (const auto details = result.find("exceptionDetails"); details != result.end()) ReadExceptionDetails(*details);
      break;
    case 3:  // Storage.getCookies
      Sink += lv::SessionCookiesToKeep(result.value("cookies", json::array())).dump().size();
      break;
  }
}

// Messages over the limit are refused with a line on stderr; the fuzzer's output stays readable.
class TQuietStderr {
 public:
  TQuietStderr() : FSaved(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);
  }
  ~TQuietStderr() {
    ::dup2(FSaved, 2);
    ::close(FSaved);
  }

 private:
  int FSaved;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lv::fuzz::TInput input(data, size);
  const auto chunk = static_cast<size_t>(input.Range(1, 512));
  const std::string_view bytes = input.Rest();

  // The reader alone: NUL ends a message, the bytes after the last NUL stay buffered.
  {
    lv::TPipeReader reader;
    std::vector<std::string> got;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      reader.Feed(bytes.substr(at, chunk));
      while (auto message = reader.Next()) got.push_back(std::move(*message));
    }
    std::vector<std::string> expected;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\0', start)) != std::string_view::npos; start = end + 1)
      expected.emplace_back(bytes.substr(start, end - start));
    if (got != expected) Fail("pipe reader split differs");
    if (reader.Buffered() != bytes.size() - start) Fail("pipe reader buffered count");
  }

  // The connection: four commands waiting for replies (ids 1-4) and one without a handler (id 5).
  lv::TDevToolsConnection connection;
  std::map<int, int> calls;
  for (int kind = 0; kind < 4; ++kind) {
    connection.Send("Kind" + std::to_string(kind), json::object(), kind % 2 ? "S" : "",
                    [&calls, kind](const json& result, const json* error) {
                      ++calls[kind];
                      if (error)
                        Sink += error->dump().size();
                      else
                        ReadReply(kind, result);
                    });
  }
  connection.Send("NoReply", json::object());
  connection.SetEventHandler(ReadEvent);
  // Every other chunk is read ahead, as a capture does, and dispatched with the next one.
  for (size_t at = 0, n = 0; at < bytes.size(); at += chunk, ++n) {
    if (n % 2 == 0) {
      connection.Feed(bytes.substr(at, chunk));
      continue;
    }
    connection.ReadAhead(bytes.substr(at, chunk));
    Sink += connection.ReadAheadHolds(lv::kPageCoveringEvents);
  }
  connection.DispatchReadAhead();
  if (connection.ReadAheadBytes() != 0) Fail("read-ahead bytes left after its dispatch");
  for (const auto& [kind, count] : calls)
    if (count > 1) Fail("a reply handler ran twice");
  connection.FailAll("end");
  if (connection.WaitingReplies() != 0) Fail("handlers still waiting after FailAll");
  for (int kind = 0; kind < 4; ++kind)
    if (calls[kind] != 1) Fail("a reply handler did not run exactly once");

  // A command over the limit is refused at once, its handler told so.
  lv::TDevToolsConnection small(64);
  int refused = 0;
  int id;
  {
    TQuietStderr quiet;
    id = small.Send("Runtime.evaluate", {{"expression", std::string(bytes.substr(0, 256))}}, {},
                    [&refused](const json&, const json* error) { refused += error ? 1 : 100; });
  }
  if ((id == 0) != (refused == 1)) Fail("refusal and handler disagree");
  if (id != 0 && small.Writer().PendingBytes() == 0) Fail("an accepted command was not queued");
  return 0;
}
