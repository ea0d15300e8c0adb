// The page commands: which URLs are refused before anything is sent and what the window hears of
// them, and how a script is named and its uncaught exception placed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cef/real/page_commands.h"
#include "support/recording_engine_client.h"
#include "unit/devtools_sent.h"

namespace lv {
namespace {

using nlohmann::json;

// Drives the page commands against a recorded browser pipe and a recording client, so both the
// text sent and the errors heard can be compared. A command travels from the page object through
// the session into the connection; the test drains what was sent, feeds back an answer under the
// same id, and then looks at what the relay handed to the client. The relay, the page target and
// the connection are shared by the rows of a test, so what the client recorded is cleared between
// rows. The page object is declared last because it is built from the members above it, and it is
// therefore destroyed first.
struct PageCommands : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(sent.IsOpen());
    relay.SetClient(&client);
    attach.Adopt("PAGE");
  }
  // The browser's answer is matched to its command by id, so the id is copied from the drained
  // message. Messages on the DevTools pipe end in a zero byte; it is built as a one-character
  // string because appending the literal "\0" would add nothing.
  void Reply(const json& message, const json& answer) {
    json reply = answer;
    reply["id"] = message["id"];
    connection.Feed(reply.dump() + std::string(1, '\0'));
  }

  TDevToolsConnection connection;
  TSentMessages sent;
  TPageTargets targets{connection};
  TBrowserSession session{connection, targets};
  TEngineLifecycle lifecycle;
  TClientRelay relay{lifecycle};
  TPageAttach attach;
  test::TRecordingClient client;
  TPageCommands page{session, targets, relay, attach};
};

TEST_F(PageCommands, AUrlIsNavigatedToOrRefusedAsTheBrowserWould) {
  const std::string longest = "http://x/" + std::string(kMaxUrlBytes - 9, 'a');
  const json invalid = {{"error", {{"code", -32000}, {"message", "Cannot navigate to invalid URL"}}}};
  const json otherError = {{"error", {{"code", -32000}, {"message", "No frame with given id found"}}}};
  const struct {
    const char* Name;
    std::string Url;
    std::optional<json> Answer;  // the browser's answer to the navigation, when it is sent
    // What the client is told, when it is told anything. It is separate from Answer because a URL
    // can fail before sending, with no answer, or after it, through the browser's refusal.
    std::optional<test::TLoadError> Heard;
  } cases[] = {
      {"a web page is navigated to", "http://example.test/", json{{"result", json::object()}}, std::nullopt},
      {"a URL as long as the browser takes is sent", longest, json{{"result", json::object()}}, std::nullopt},
      {"one byte longer is refused unsent", longest + "a", std::nullopt,
       test::TLoadError{"PAGE", -300, "ERR_INVALID_URL", longest + "a"}},
      {"another program's scheme is refused unsent", "mailto:a@example.test", std::nullopt,
       test::TLoadError{"PAGE", -302, "ERR_UNKNOWN_URL_SCHEME", "mailto:a@example.test"}},
      {"the browser's own page is refused unsent", "chrome://settings", std::nullopt,
       test::TLoadError{"PAGE", -301, "ERR_DISALLOWED_URL_SCHEME", "chrome://settings"}},
      {"text the browser finds no URL is a failed load", "http://[", invalid,
       test::TLoadError{"PAGE", -300, "ERR_INVALID_URL", "http://["}},
      {"another refusal of the browser's is its own to report", "http://example.test/", otherError, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    client.FLoadErrors.clear();
    page.LoadURL(c.Url);
    const auto messages = sent.Drain(connection);
    // A row without an answer must send nothing at all. This has to be an ASSERT, since
    // messages[0] is read right below.
    ASSERT_EQ(messages.size(), c.Answer ? 1u : 0u);
    if (c.Answer) {
      EXPECT_EQ(messages[0]["method"], "Page.navigate");
      EXPECT_EQ(messages[0]["params"]["url"], c.Url);
      Reply(messages[0], *c.Answer);
    }
    // The whole list is compared, so a failure reported twice fails the row just as a missing one
    // does.
    EXPECT_EQ(client.FLoadErrors, c.Heard ? std::vector{*c.Heard} : std::vector<test::TLoadError>{});
  }
}

TEST_F(PageCommands, ARefusalBeforeThePageOrTheClientIsHeardByNobody) {
  // The same refused URL is used for both halves, one that the table above shows being reported
  // with -302 when a client and a page are there. Silence here thus comes from the missing client
  // first and the missing page second.
  relay.SetClient(nullptr);
  page.LoadURL("mailto:a@example.test");
  relay.SetClient(&client);
  // Never given a target by Adopt. The second page object shares the session and relay with the
  // fixture's, so the missing page is the one difference.
  TPageAttach unattached;
  TPageCommands early{session, targets, relay, unattached};
  early.LoadURL("mailto:a@example.test");
  EXPECT_TRUE(client.FLoadErrors.empty());
  EXPECT_TRUE(sent.Drain(connection).empty());
}

TEST_F(PageCommands, AScriptIsNamedByItsUrlAndItsExceptionLinedUpWithTheCaller) {
  const struct {
    const char* Name;
    std::string ScriptUrl;
    int StartLine;
    // The name goes on a line of its own after the script, which leaves the line numbers of the
    // script itself unchanged.
    std::string Expression;
    int LineNumber;  // the exception's, 0-based in the evaluated text
    // The first line, raised to 1 if lower, plus the 0-based line of the exception: 10 + 2 = 12,
    // while a start of 0 or -5 gives 1 + 3 = 4.
    int HeardLine;
  } cases[] = {
      {"a plain URL names the script", "http://x/a.js", 10, "f()\n//# sourceURL=http://x/a.js", 2, 12},
      {"no URL, no name", "", 10, "f()", 0, 10},
      {"a URL with a space would end the comment: no name", "http://x/a b.js", 1, "f()", 0, 1},
      {"a URL with a quote: no name", "http://x/a'.js", 1, "f()", 0, 1},
      {"a first line below 1 counts as 1", "http://x/a.js", 0, "f()\n//# sourceURL=http://x/a.js", 3, 4},
      {"a negative first line counts as 1", "", -5, "f()", 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    client.FConsole.clear();
    page.ExecuteJavaScript("f()", c.ScriptUrl, c.StartLine);
    const auto messages = sent.Drain(connection);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["method"], "Runtime.evaluate");
    EXPECT_EQ(messages[0]["params"]["expression"], c.Expression);
    // A script that throws is still a successful evaluation for the protocol: the exception comes
    // inside "result", not as an "error" answer.
    Reply(messages[0], {{"result",
                         {{"result", {{"type", "object"}}},
                          {"exceptionDetails",
                           {{"text", "Uncaught"},
                            {"lineNumber", c.LineNumber},
                            {"exception", {{"description", "Error: boom"}}}}}}}});
    ASSERT_EQ(client.FConsole.size(), 1u);
    EXPECT_EQ(client.FConsole[0].Level, LOGSEVERITY_ERROR);
    EXPECT_EQ(client.FConsole[0].Source, c.ScriptUrl);
    EXPECT_EQ(client.FConsole[0].Line, c.HeardLine);
  }
}

}  // namespace
}  // namespace lv
