#pragma once
// Xlib stays out of the test files: its macros clash with the test framework's names. Every call
// connects to ADisplay with the cookie in AAuthFile and disconnects again.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lv::e2e {

// Asks the top-level window titled ATitle on ADisplay to close, as a window manager's close
// button does (WM_DELETE_WINDOW), authenticating with the cookie in AAuthFile. False when there
// is no such window (yet).
bool RequestClose(const std::string& ADisplay, const std::string& AAuthFile, const std::string& ATitle);

// Moves the X pointer to (AX, AY) on the screen, as a user's mouse would. False when the display
// cannot be opened.
bool MovePointer(const std::string& ADisplay, const std::string& AAuthFile, int AX, int AY);

// Sets the display's X resources (the root window's RESOURCE_MANAGER, as a desktop loads them at
// login) to AText. They last while the server does not reset: while a client is connected, or
// for good under -noreset. False when the display cannot be opened.
bool SetResources(const std::string& ADisplay, const std::string& AAuthFile, const std::string& AText);

// A mapped top-level window and where it lies on the screen.
struct TXWindow {
  unsigned long Id = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
};
std::optional<TXWindow> FindWindow(const std::string& ADisplay, const std::string& AAuthFile,
                                   const std::string& ATitle);

// What the screen shows of a window, as the user sees it.
struct TXPicture {
  int Width = 0, Height = 0;
  std::vector<std::array<uint8_t, 3>> Rgb;  // rows top-down
  std::array<uint8_t, 3> Pixel(int AX, int AY) const {
    return Rgb.at(static_cast<size_t>(AY) * static_cast<size_t>(Width) + static_cast<size_t>(AX));
  }
};
std::optional<TXPicture> CaptureWindow(const std::string& ADisplay, const std::string& AAuthFile,
                                       unsigned long AWindow);

// The cursor the screen shows now, as the X server reports it.
struct TXCursorPicture {
  int Width = 0, Height = 0, HotX = 0, HotY = 0;
  std::string Name;  // empty when the client that made it gave it none
  std::vector<uint32_t> Argb;
  friend bool operator==(const TXCursorPicture&, const TXCursorPicture&) = default;
};
std::optional<TXCursorPicture> ShownCursor(const std::string& ADisplay, const std::string& AAuthFile);

}  // namespace lv::e2e

namespace lv::e2e {

// How many top-level windows of _NET_WM_WINDOW_TYPE_NOTIFICATION (the browser's bubbles) exist
// on ADisplay, mapped or not; -1 when the display cannot be opened.
int CountBubbleWindows(const std::string& ADisplay, const std::string& AAuthFile);

}  // namespace lv::e2e
