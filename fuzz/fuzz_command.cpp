// Command documents as the command link handles them: framed, read back, decoded from the host's
// character set, parsed and run on the fake engine. Inputs hold several documents separated by
// NUL (which no document can contain). A document that fails must have had no effect.
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/navigation_policy.h"
#include "commands/xml_commands.h"
#include "fuzz_input.h"
#include "hostlink/command_link.h"
#include "hostlink/framing.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"
#include "platform/text/codepage.h"

namespace {

using lv::fuzz::Fail;

// Each input becomes a run of length-prefixed messages on a socket pair, which are read back and
// run one by one against a target that lives as long as the process. The target's effect counter
// and the engine's call list are cleared before each document, so that both still show what a
// document did when an exception ends it. The first failure, a command that sets terminate or the
// closed peer ends the loop.
constexpr size_t kMaxStream = 32 * 1024;

class TTarget : public lv::ICommandTarget {
 public:
  explicit TTarget(lv::IEngineBackend& backend) : FChromium(backend) {}
  lv::TChromium& Browser() override { return FChromium; }
  void SetDrawSize(int32_t, int32_t) override { ++Effects; }
  void SetHeaders(const std::string& headers) override {
    ++Effects;
    // What every request then does with them.
    lv::TCefRequestHeaders request;
    lv::ChromiumBeforeResourceLoad(headers, request);
  }
  void Quit() override { ++Effects; }

  int Effects = 0;

 private:
  lv::TChromium FChromium;
};

struct TWorld {
  TWorld() {
    if (!App->StartMainProcess({"lanternview"}) || !Target.Browser().CreateBrowser()) Fail("fake engine setup");
  }
  // The order of these members matters: Engine and Target both refer to the backend inside App,
  // and the constructor's body uses all three once they are built.
  std::unique_ptr<lv::TCefApplication> App =
      std::make_unique<lv::TCefApplication>(std::make_unique<lv::TFakeEngine>());
  lv::TFakeEngine* Engine = &static_cast<lv::TFakeEngine&>(App->Backend());
  TTarget Target{App->Backend()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TWorld world;
  // Writing ends before reading begins, on one thread, so a stream too big for the socket buffer
  // would block for good. The limit counts input bytes, before the length prefixes are added.
  if (size > kMaxStream) return -1;

  std::vector<uint8_t> stream;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The test is <= so that the text after the last NUL counts too, even when empty: "a\0" gives
  // lengths 1 and 0, and an empty input gives one message of length 0.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    lv::AppendLength(stream, end - start);
    stream.insert(stream.end(), data + start, data + end);
    start = end + 1;
  }

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
  lv::TTcpSocket reader(fds[0]);
  {
    lv::TTcpSocket writer(fds[1]);
    writer.WriteAll(stream);
    ::shutdown(fds[1], SHUT_WR);
  }

  // The command link reader's loop, minus its thread.
  bool terminate = false;
  while (!terminate) {
    const lv::TMessageRead message = lv::ReadMessage(reader, lv::kMaxCommandBytes);
    // Empty messages run nothing, but they must still reach the PeerClosed test below.
    if (!message.Payload.empty()) {
      world.Engine->ClearCalls();
      world.Target.Effects = 0;
      try {
        const std::string utf8 = lv::FromHostCodePage(
            std::string_view(reinterpret_cast<const char*>(message.Payload.data()), message.Payload.size()));
        const lv::TXmlDocument document = lv::TXmlDocument::Parse(utf8);
        lv::HandleXmlCommand(world.Target, document, terminate);
      } catch (const lv::TCommandError&) {
        // Both records are needed: Effects counts calls on the target itself, while browser
        // operations show up only in the engine's list.
        if (world.Target.Effects || !world.Engine->Calls().empty()) Fail("a failed command had an effect");
        break;
      } catch (const lv::TXmlError&) {
        if (world.Target.Effects || !world.Engine->Calls().empty()) Fail("a failed document had an effect");
        break;
      }
    }
    if (message.PeerClosed) break;
  }
  world.Engine->ClearCalls();
  return 0;
}
