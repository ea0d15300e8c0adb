// The session cookies kept from one run to the next: when they are set and asked for, and when
// the engine goes on at once because there is nothing to keep or nobody to ask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/cef/real/session_cookies.h"
#include "support/temp_folder.h"
#include "unit/devtools_sent.h"

namespace lv {
namespace {

using nlohmann::json;

// Runs restoring and saving of session cookies over a table of starting conditions, each with its
// own profile folder and connection. The cookie file is written first, then the operation is
// started with a continuation that counts its calls. Either nothing is sent and the continuation
// has run by the time the call returns, or one command is sent and the continuation waits for the
// answer. At the end the file's text is compared, where a missing file and an empty one are
// different results.
std::optional<std::string> FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class TOp { Restore, Save };

TEST(SessionCookies, SetBeforeTheFirstPageAndAskedForWhileStoppingOnlyWhenKept) {
  // Also the exact text expected after a save. The keys are in alphabetical order because
  // nlohmann::json sorts object keys when it writes them out.
  const std::string kept = R"([{"domain":"x.test","name":"a","value":"1"}])";
  // Cookie "a" is a session cookie and is kept with its domain, name and value, without "session"
  // and "size". Cookie "b" has session false and must not reach the file.
  const json answer = {{"result",
                        {{"cookies",
                          {{{"name", "a"}, {"value", "1"}, {"domain", "x.test"}, {"session", true}, {"size", 2}},
                           {{"name", "b"}, {"value", "2"}, {"domain", "x.test"}, {"session", false}}}}}}};
  const json refused = {{"error", {{"code", -32000}, {"message", "no"}}}};
  const json none = {{"result", json::object()}};
  const struct {
    const char* Name;
    TOp Op;
    bool Persist;
    // Handed to the cookies as a callback; false stands for a browser that can no longer answer,
    // in which case a save must leave the old file as it is.
    bool CanAsk;
    std::optional<std::string> File;  // the cookie file before, when there is one
    const char* Asks;                 // the method sent, or null: the engine goes on at once
    json Answer;
    std::optional<std::string> FileAfter;
  } cases[] = {
      {"not kept: the file is not read", TOp::Restore, false, true, kept, nullptr, {}, kept},
      {"kept, but no file yet", TOp::Restore, true, true, std::nullopt, nullptr, {}, std::nullopt},
      {"kept, but the file holds none", TOp::Restore, true, true, "[]", nullptr, {}, "[]"},
      {"kept, but the file is no list", TOp::Restore, true, true, "{", nullptr, {}, "{"},
      {"kept: set, then the page", TOp::Restore, true, true, kept, "Storage.setCookies", none, kept},
      {"not kept: nothing asked, nothing written", TOp::Save, false, true, std::nullopt, nullptr, {}, std::nullopt},
      {"the browser is gone: nobody to ask", TOp::Save, true, false, kept, nullptr, {}, kept},
      {"kept: the session's cookies replace the file", TOp::Save, true, true, "[]", "Storage.getCookies", answer,
       kept},
      {"a refused answer leaves the file", TOp::Save, true, true, "[]", "Storage.getCookies", refused, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempFolder profile("cookies");
    const auto file = profile / "session-cookies.json";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the cookies can read it.
    if (c.File) std::ofstream(file) << *c.File;
    TDevToolsConnection connection;
    TSentMessages sent;
    ASSERT_TRUE(sent.IsOpen());
    TPageTargets targets{connection};
    TBrowserSession session{connection, targets};
    TSessionCookies cookies(session, [&] { return c.CanAsk; });
    cookies.Configure(c.Persist, profile.String());

    // A counter rather than a flag, so a continuation that runs twice is noticed too.
    int done = 0;
    if (c.Op == TOp::Restore)
      cookies.Restore([&] { ++done; });
    else
      cookies.Save([&] { ++done; });
    const auto messages = sent.Drain(connection);
    if (!c.Asks) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(done, 1);
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0]["method"], c.Asks);
      if (c.Op == TOp::Restore) {
        // Compared as parsed JSON, so spacing and key order do not matter here, unlike in the
        // comparison of the file below.
        EXPECT_EQ(messages[0]["params"]["cookies"], json::parse(kept));
      }
      // For a restore this keeps the first page from loading before its cookies are set; for a
      // save it keeps the stop from overtaking the answer.
      EXPECT_EQ(done, 0) << "goes on before the browser answered";
      json reply = c.Answer;
      reply["id"] = messages[0]["id"];
      connection.Feed(reply.dump() + std::string(1, '\0'));
      EXPECT_EQ(done, 1);
    }
    // A refused save must leave "[]" rather than an empty or removed file.
    EXPECT_EQ(FileText(file), c.FileAfter);
    struct stat info {};
    // True for the one row in which a save really writes the file; the file the test itself
    // created has whatever mode the umask gave it.
    if (c.FileAfter && c.Op == TOp::Save && c.Answer == answer) {
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u) << "the cookies are the user's alone";
    }
  }
}

}  // namespace
}  // namespace lv
