// A host session's end, against a shell script that stands in for lanternview: it makes the draw
// link and the command link as lanternview does, logs every command document it reads, and quits
// on "Destroy" or not, as the test says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/host_session.h"
#include "support/temp_folder.h"

namespace lv::host {
namespace {

using namespace std::chrono_literals;

class HostSession : public ::testing::Test {
 protected:
  // AOnDestroy runs when the document read was "Destroy"; AWithCommandLink false makes only the
  // draw link.
  TLanternviewOptions FakeLanternview(const std::string& AOnDestroy, bool AWithCommandLink = true) {
    const auto path = FDir / "fake-lanternview";
    std::ofstream script(path);
    script << "#!/bin/bash\n"
              "port=${1#-drawPort=}\n"
              "exec 3<>/dev/tcp/127.0.0.1/$port; printf '\\0\\0\\0\\4DRAW' >&3\n";
    if (!AWithCommandLink) {
      script << "exec sleep 600\n";
    } else {
      script << "exec 4<>/dev/tcp/127.0.0.1/$port; printf '\\0\\0\\0\\4ACTN' >&4\n"
                "while :; do\n"
                "  n=$(dd bs=1 count=4 status=none <&4 | od -An -tu1 | awk '{print $1*16777216+$2*65536+$3*256+$4}')\n"
                "  [ -z \"$n\" ] && exit 3\n"
                "  doc=$(dd bs=1 count=$n status=none <&4)\n"
                "  echo \"$doc\" >> '"
             << Log() << "'\n  case \"$doc\" in *Destroy*) " << AOnDestroy << ";; esac\ndone\n";
    }
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    TLanternviewOptions options;
    options.Executable = path.string();
    return options;
  }
  std::string Log() const { return (FDir / "commands.log").string(); }
  std::vector<std::string> Logged() const {
    std::ifstream in(Log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::TTempFolder FTemp{"lv-host-session"};
  const std::filesystem::path FDir = FTemp.Path();
};

// The final documents go out before "Destroy", and a lanternview that obeys it is not killed.
TEST_F(HostSession, EndSendsWhatIsLeftThenDestroy) {
  THostSession session(FakeLanternview("exit 0"));
  ASSERT_TRUE(session.WaitFor([](const THostStats& s) { return s.CommandLinkOpen; }, 10s));
  const std::vector<std::string> left = {JavaScriptCommand("1"), WindowSizeCommand(10, 20)};
  const TSessionEnd end = session.End(10s, 10s, left);
  EXPECT_FALSE(end.Killed);
  EXPECT_EQ(end.ExitCode, 0);
  EXPECT_EQ(end.Unsent, 0u);
  EXPECT_EQ(Logged(), (std::vector<std::string>{left[0], left[1], DestroyCommand()}));
}

// A "Destroy" the host sent already is not sent again (the fake would end with 7 on a second
// one), and a lanternview that does not quit is killed.
TEST_F(HostSession, ALanternviewThatDoesNotQuitIsKilledAndDestroyGoesOnce) {
  THostSession session(FakeLanternview("destroys=$((destroys + 1)); [ $destroys -gt 1 ] && exit 7"));
  ASSERT_TRUE(session.WaitFor([](const THostStats& s) { return s.CommandLinkOpen; }, 10s));
  session.Send(DestroyCommand());
  EXPECT_TRUE(session.DestroySent());
  const TSessionEnd end = session.End(10s, 2s);
  EXPECT_TRUE(end.Killed);
  EXPECT_EQ(end.ExitCode, -9);
  EXPECT_EQ(Logged(), std::vector<std::string>{DestroyCommand()});
}

// Without a command link nothing can be sent: the final documents are counted as held back, and
// the session still ends.
TEST_F(HostSession, WithoutACommandLinkTheFinalDocumentsAreHeldBack) {
  THostSession session(FakeLanternview("exit 0", false));
  ASSERT_TRUE(session.WaitFor([](const THostStats& s) { return s.DrawLinks == 1; }, 10s));
  const TSessionEnd end = session.End(200ms, 200ms, {JavaScriptCommand("1"), JavaScriptCommand("2")});
  EXPECT_EQ(end.Unsent, 2u);
  EXPECT_TRUE(end.Killed);
}

}  // namespace
}  // namespace lv::host
