// Our connections to a private X server: authorised by the cookie alone, their errors ignored,
// every other display's errors left to whoever handled them before. A real Xvfb, no browser.
// Xlib's handlers belong to the process: these tests expect to be the first in theirs to open a
// private display, as ctest runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/cef/x11/x11_open.h"
#include "platform/cef/x11/xvfb_server.h"
#include "support/result.h"

#include <X11/Xlib.h>  // after our headers: its macros (Status) clash with their names

namespace lv {
namespace {

std::atomic<int> gForwardedErrors{0};
int RecordError(Display*, XErrorEvent*) {
  ++gForwardedErrors;
  return 0;
}
void NoteBroken(Display*, void*) {}

// A request that the server answers with BadWindow.
void ProvokeError(Display* display) {
  XMapWindow(display, static_cast<Window>(0x7FFFFFF));
  XSync(display, False);
}

class PrivateDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::Ok(FServer.Start("/usr/bin/Xvfb", 30000)));
    // The process's own authority knows nothing of this server.
    const char* old = std::getenv("XAUTHORITY");
    FOldAuthority = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XAUTHORITY", (FServer.Folder() + "/none").c_str(), 1);
  }
  void TearDown() override {
    if (FOldAuthority) {
      ::setenv("XAUTHORITY", FOldAuthority->c_str(), 1);
    } else {
      ::unsetenv("XAUTHORITY");
    }
    FServer.Stop();
  }

  TXvfbServer FServer;
  std::optional<std::string> FOldAuthority;
};

TEST_F(PrivateDisplay, TheCookieOpensItAndIsForgottenAfterwards) {
  TXCookie wrong = FServer.Cookie();
  wrong[0] ^= 0xFF;
  EXPECT_EQ(OpenPrivateDisplay(FServer.DisplayName(), wrong, &NoteBroken, nullptr), nullptr);
  Display* ours = OpenPrivateDisplay(FServer.DisplayName(), FServer.Cookie(), &NoteBroken, nullptr);
  ASSERT_NE(ours, nullptr);
  // Left set, the cookie would let any later connection of the process in, the user's included.
  Display* plain = XOpenDisplay(FServer.DisplayName().c_str());
  EXPECT_EQ(plain, nullptr) << "a connection without the cookie was let in";
  if (plain) XCloseDisplay(plain);
  ClosePrivateDisplay(ours, false);
}

TEST_F(PrivateDisplay, OurErrorsAreIgnoredAndOthersGoToTheHandlerBefore) {
  XSetErrorHandler(RecordError);
  Display* ours = OpenPrivateDisplay(FServer.DisplayName(), FServer.Cookie(), &NoteBroken, nullptr);
  ASSERT_NE(ours, nullptr);
  // Another part of the process with a connection of its own to the same server.
  char name[] = "MIT-MAGIC-COOKIE-1";
  TXCookie cookie = FServer.Cookie();
  XSetAuthorization(name, static_cast<int>(std::strlen(name)), reinterpret_cast<char*>(cookie.data()),
                    static_cast<int>(cookie.size()));
  Display* theirs = XOpenDisplay(FServer.DisplayName().c_str());
  XSetAuthorization(nullptr, 0, nullptr, 0);
  ASSERT_NE(theirs, nullptr);

  ProvokeError(ours);
  EXPECT_EQ(gForwardedErrors, 0) << "an error on our connection reached the handler before";
  ProvokeError(theirs);
  EXPECT_EQ(gForwardedErrors, 1) << "an error on another connection did not reach its handler";
  ClosePrivateDisplay(ours, false);
  XCloseDisplay(theirs);
}

}  // namespace
}  // namespace lv
