#pragma once
// Xlib stays out of the test files: its macros clash with the test framework's names.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

namespace lv::e2e {

// Whether a client can open ADisplay (":N") with the cookies in AAuthFile ("/dev/null": none).
bool CanOpenDisplay(const std::string& ADisplay, const std::string& AAuthFile);
// The same from a child process that has become user AUid (group AGid); needs root.
bool CanOpenDisplayAs(uid_t AUid, gid_t AGid, const std::string& ADisplay, const std::string& AAuthFile);
// Writes an authority file holding ACookie for local display ADisplay.
bool WriteAuthFile(const std::string& APath, const std::string& ADisplay, const std::array<uint8_t, 16>& ACookie);

}  // namespace lv::e2e
