#pragma once
// Xlib stays out of the test files: its macros clash with the test framework's names.
#include <string>

namespace lv::e2e {

// Asks the top-level window titled ATitle on ADisplay to close, as a window manager's close
// button does (WM_DELETE_WINDOW), authenticating with the cookie in AAuthFile. False when there
// is no such window (yet).
bool RequestClose(const std::string& ADisplay, const std::string& AAuthFile, const std::string& ATitle);

}  // namespace lv::e2e
