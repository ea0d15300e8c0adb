#include "e2e/x_access.h"

#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace lv::e2e {

bool CanOpenDisplay(const std::string& ADisplay, const std::string& AAuthFile) {
  // Xlib reads the cookie file named by XAUTHORITY at each connection; only this test's thread
  // opens displays.
  setenv("XAUTHORITY", AAuthFile.c_str(), 1);
  Display* display = XOpenDisplay(ADisplay.c_str());
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

bool CanOpenDisplayAs(uid_t AUid, gid_t AGid, const std::string& ADisplay, const std::string& AAuthFile) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t groups[] = {AGid};
    if (::setgroups(1, groups) != 0 || ::setresgid(AGid, AGid, AGid) != 0 || ::setresuid(AUid, AUid, AUid) != 0)
      ::_exit(2);
    ::_exit(CanOpenDisplay(ADisplay, AAuthFile) ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteAuthFile(const std::string& APath, const std::string& ADisplay, const std::array<uint8_t, 16>& ACookie) {
  std::string number = ADisplay.substr(ADisplay.find(':') + 1);
  number = number.substr(0, number.find('.'));
  static char kName[] = "MIT-MAGIC-COOKIE-1";
  Xauth entry{};
  entry.family = FamilyWild;
  entry.number = number.data();
  entry.number_length = static_cast<unsigned short>(number.size());
  entry.name = kName;
  entry.name_length = sizeof kName - 1;
  std::array<uint8_t, 16> cookie = ACookie;
  entry.data = reinterpret_cast<char*>(cookie.data());
  entry.data_length = static_cast<unsigned short>(cookie.size());
  FILE* file = std::fopen(APath.c_str(), "wb");
  if (!file) return false;
  const bool written = XauWriteAuth(file, &entry) == 1;
  return std::fclose(file) == 0 && written;
}

}  // namespace lv::e2e
