#pragma once
// The page's cursor, read off the private X server. The browser takes its cursor pictures from the
// X cursor theme it finds on XCURSOR_PATH; we give it a theme of our own in which every name it
// asks for has a picture of its own, one flat colour naming the engine's cursor type. The picture
// on the screen then tells the type exactly, whatever themes the machine has: the installed ones
// give col-resize and ew-resize (and row-resize and ns-resize) the same picture, and their
// animated wait cursors change 60 times a second.
//
// The X server reports cursor changes only while its pointer lies in the browser's window; the
// watch never moves the pointer (TXDisplay::BringPointerIn does).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/cef/cef_cursor.h"
#include "platform/cef/x11/xvfb_server.h"
#include "platform/error/error.h"

namespace lv {

// A name the browser asks its cursor theme for, and the engine's cursor type it asks it for. Each
// is the first name the browser tries for that type: a browser that asks for other names finds
// none here, draws cursors of its own, and the end-to-end cursor test fails.
struct TCursorThemeName {
  const char* Name;
  TCefCursorType Type;
};
std::span<const TCursorThemeName> CursorThemeNames();

// The picture of `type` in our theme: side x side pixels of one colour (ARGB).
inline constexpr int kCursorPictureSide = 16;
uint32_t CursorPictureColour(TCefCursorType type);
// One cursor file in the X cursor file format, holding one picture of the type.
std::string CursorThemeFile(TCefCursorType type);
// Writes the theme as <folder>/default/cursors/<name>: the browser looks for the theme "default",
// and XCURSOR_PATH=<folder> makes that ours.
TResult<> WriteCursorTheme(const std::string& folder);

// The type a cursor picture (ARGB pixels, rows top-down) shows: one of the theme's types,
// CT_NONE for a picture without a visible pixel (the browser's own for `cursor: none`), CT_CUSTOM
// for anything else (a page's own picture).
TCefCursorType RecognizeCursor(int width, int height, std::span<const uint32_t> argb);

class TXCursorWatch {
 public:
  using TOnChange = std::function<void(TCefCursorType)>;

  TXCursorWatch() = default;
  ~TXCursorWatch();
  TXCursorWatch(const TXCursorWatch&) = delete;
  TXCursorWatch& operator=(const TXCursorWatch&) = delete;

  // Connects with the cookie and starts the watch's thread. `onChange` is called on that thread
  // whenever the cursor shown over the browser's main window changes, with its type (which may be
  // the type it had: the caller keeps what it passed on); cursors over other windows (popup lists,
  // menus) or over no window are not reported.
  TResult<> Start(const std::string& displayName, const TXCookie& cookie, TOnChange onChange);
  // Ends the thread and closes the connection; safe to call twice.
  void Stop();

 private:
  struct TImpl;
  void Run();

  std::mutex FMutex;  // every Xlib call on the connection
  TImpl* F = nullptr;
  TOnChange FOnChange;
  std::thread FThread;
  int FWake = -1;
  std::atomic<bool> FStop{false};
};

}  // namespace lv
