#include "platform/cef/real/desktop_stand_ins.h"

#include <filesystem>
#include <fstream>

namespace lv {

namespace {

struct TStandIn {
  const char* Name;
  const char* Script;
};

// "check default-url-scheme-handler <scheme> <desktop file>" is the browser's question; every
// other question gets no answer, as on a desktop without settings.
constexpr TStandIn kStandIns[] = {
    {"xdg-settings", "#!/bin/sh\n[ \"$1 $2\" = \"check default-url-scheme-handler\" ] && echo yes\nexit 0\n"},
    {"xdg-open", "#!/bin/sh\nexit 1\n"},
    {"xdg-email", "#!/bin/sh\nexit 1\n"},
};

}  // namespace

TResult<> WriteDesktopStandIns(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return TError{TErrorCode::FileFailed, "cannot create " + folder + ": " + code.message()};
  for (const TStandIn& standIn : kStandIns) {
    const fs::path path = fs::path(folder) / standIn.Name;
    std::ofstream out(path, std::ios::trunc);
    out << standIn.Script;
    out.close();
    if (!out) return TError{TErrorCode::FileFailed, "cannot write " + path.string()};
    // Whichever user the browser runs as starts them.
    fs::permissions(path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    code);
    if (code) return TError{TErrorCode::FileFailed, "cannot make " + path.string() + " runnable: " + code.message()};
  }
  return {};
}

std::string PathWithStandIns(const std::string& folder, const char* inherited) {
  return folder + ":" + (inherited && *inherited ? inherited : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace lv
