/*
 * Tells which cursor the browser shows by giving each cursor type a picture that can be
 * recognized. WriteCursorTheme writes flat squares whose colour carries the type in its low byte,
 * and RecognizeCursor reads the type back from the picture on the server. TXCursorWatch does this
 * live: a thread with its own X connection waits for XFIXES cursor events and passes each
 * recognized type to FOnChange. Start sets up all the thread uses before it runs, and Stop wakes
 * and joins it before freeing any of that.
 */
#include "platform/cef/x11/x11_cursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cef/x11/x11_open.h"

namespace lv {

namespace {

// The table is used both ways: the theme gets one file per row, and RecognizeCursor accepts no
// type that has no row here. A new type therefore needs a row, and its value must fit into the
// colour's low byte.
constexpr TCursorThemeName kThemeNames[] = {
    {"left_ptr", CT_POINTER},
    {"crosshair", CT_CROSS},
    {"pointer", CT_HAND},
    {"text", CT_IBEAM},
    {"wait", CT_WAIT},
    {"help", CT_HELP},
    {"e-resize", CT_EASTRESIZE},
    {"n-resize", CT_NORTHRESIZE},
    {"ne-resize", CT_NORTHEASTRESIZE},
    {"nw-resize", CT_NORTHWESTRESIZE},
    {"s-resize", CT_SOUTHRESIZE},
    {"se-resize", CT_SOUTHEASTRESIZE},
    {"sw-resize", CT_SOUTHWESTRESIZE},
    {"w-resize", CT_WESTRESIZE},
    {"sb_v_double_arrow", CT_NORTHSOUTHRESIZE},
    {"sb_h_double_arrow", CT_EASTWESTRESIZE},
    {"size_bdiag", CT_NORTHEASTSOUTHWESTRESIZE},
    {"size_fdiag", CT_NORTHWESTSOUTHEASTRESIZE},
    {"col-resize", CT_COLUMNRESIZE},
    {"row-resize", CT_ROWRESIZE},
    // The browser draws every panning cursor with the move or resize picture of its direction.
    {"all-scroll", CT_MOVE},
    {"vertical-text", CT_VERTICALTEXT},
    {"cell", CT_CELL},
    {"context-menu", CT_CONTEXTMENU},
    {"alias", CT_ALIAS},
    {"progress", CT_PROGRESS},
    {"no-drop", CT_NODROP},
    {"copy", CT_COPY},
    {"not-allowed", CT_NOTALLOWED},
    {"zoom-in", CT_ZOOMIN},
    {"zoom-out", CT_ZOOMOUT},
    {"openhand", CT_GRAB},
    {"closedhand", CT_GRABBING},
    {"dnd-none", CT_DND_NONE},
    {"dnd-move", CT_DND_MOVE},
    {"dnd-copy", CT_DND_COPY},
    {"dnd-link", CT_DND_LINK},
};

// Opaque, so the server keeps the colour exactly; 0x4C56 marks our pictures.
constexpr uint32_t kPictureMark = 0xFF4C5600u;

// The least significant byte goes first whatever the host's own order, as the Xcursor format wants
// it: 0x72756358 is written as 58 63 75 72, which reads "Xcur".
void PutLe32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::span<const TCursorThemeName> CursorThemeNames() { return kThemeNames; }

// Type 2, for example, gives 0xFF4C5602.
uint32_t CursorPictureColour(TCefCursorType type) { return kPictureMark | (static_cast<uint32_t>(type) & 0xFFu); }

std::string CursorThemeFile(TCefCursorType type) {
  constexpr uint32_t kMagic = 0x72756358u;  // "Xcur"
  constexpr uint32_t kImageType = 0xFFFD0002u;
  constexpr uint32_t kFileHeaderSize = 16, kTocEntrySize = 12, kImageHeaderSize = 36;
  constexpr auto kSide = static_cast<uint32_t>(kCursorPictureSide);
  std::string file;
  PutLe32(file, kMagic);
  PutLe32(file, kFileHeaderSize);
  PutLe32(file, 0x10000u);  // file version
  PutLe32(file, 1);         // one entry
  PutLe32(file, kImageType);
  PutLe32(file, kSide);  // nominal size
  // The position of the image chunk: 16 bytes of file header and 12 of the one entry put it at
  // byte 28. The chunk then repeats the entry's type and nominal size, and a reader expects the
  // two to agree.
  PutLe32(file, kFileHeaderSize + kTocEntrySize);
  PutLe32(file, kImageHeaderSize);
  PutLe32(file, kImageType);
  PutLe32(file, kSide);
  PutLe32(file, 1);  // image version
  PutLe32(file, kSide);
  PutLe32(file, kSide);
  PutLe32(file, 0);  // hotspot x
  PutLe32(file, 0);  // hotspot y
  PutLe32(file, 0);  // frame delay
  for (uint32_t i = 0; i < kSide * kSide; ++i) PutLe32(file, CursorPictureColour(type));
  return file;
}

// The first failure ends the writing and leaves the files written so far. Calling it again for the
// same folder is fine, since existing folders are accepted and files are truncated.
TResult<> WriteCursorTheme(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path theme = fs::path(folder) / "default";
  std::error_code code;
  fs::create_directories(theme / "cursors", code);
  if (code)
    return TError{TErrorCode::FileFailed, "cannot create " + (theme / "cursors").string() + ": " + code.message()};
  auto write = [&](const fs::path& path, const std::string& bytes) -> TResult<> {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk shows in the state tested next. A
    // file that could not be opened fails the same test.
    out.close();
    if (!out) return TError{TErrorCode::FileFailed, "cannot write " + path.string()};
    return {};
  };
  if (auto written = write(theme / "index.theme", "[Icon Theme]\nName=default\n"); !written) return written;
  for (const TCursorThemeName& entry : kThemeNames) {
    if (auto written = write(theme / "cursors" / entry.Name, CursorThemeFile(entry.Type)); !written) return written;
  }
  return {};
}

TCefCursorType RecognizeCursor(int width, int height, std::span<const uint32_t> argb) {
  if (width <= 0 || height <= 0 || argb.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
    return CT_CUSTOM;
  const auto pixels = argb.first(static_cast<size_t>(width) * static_cast<size_t>(height));
  bool visible = false;
  for (const uint32_t pixel : pixels) visible = visible || (pixel >> 24) != 0;
  // Tested before the colour, because a fully transparent picture has no mark and would otherwise
  // count as a custom cursor.
  if (!visible) return CT_NONE;
  // A flat picture of our colour, whatever its size: the browser may scale the theme's pictures.
  const uint32_t first = pixels.front();
  // For 0xFF4C5602 the upper 24 bits match the mark and the low byte gives type 2. One differing
  // pixel is enough to make it a page's own picture.
  if ((first & 0xFFFFFF00u) != kPictureMark) return CT_CUSTOM;
  for (const uint32_t pixel : pixels) {
    if (pixel != first) return CT_CUSTOM;
  }
  const auto type = static_cast<TCefCursorType>(first & 0xFFu);
  // The low byte could hold a number that no written picture has, so the cast alone is not enough.
  for (const TCursorThemeName& entry : kThemeNames) {
    if (entry.Type == type) return type;
  }
  return CT_CUSTOM;
}

struct TXCursorWatch::TImpl {
  Display* Dpy = nullptr;
  Window Root = 0;
  int FixesEventBase = 0;
  bool Broken = false;

  // Called by Xlib when the connection is lost. It returns instead of ending the process, so the
  // code that made the request goes on and has to look at Broken before the next one.
  static void OnIOErrorExit(Display*, void* self) { static_cast<TImpl*>(self)->Broken = true; }
  bool Usable() const { return Dpy && !Broken; }

  // The pointer lies over a top-level window that is not a popup or menu: the browser's window.
  bool PointerOverMainWindow() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // The child is the root's direct child under the pointer, and None over the bare root. Popups
    // and menus are told apart by override-redirect.
    if (!XQueryPointer(Dpy, Root, &root, &child, &rootX, &rootY, &x, &y, &mask) || child == None) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(Dpy, child, &attributes) && !attributes.override_redirect;
  }

  // The type to report for the cursor now shown, if there is one to report.
  std::optional<TCefCursorType> CursorChanged() {
    XFixesCursorImage* image = XFixesGetCursorImage(Dpy);
    if (!image) return std::nullopt;
    std::vector<uint32_t> pixels(static_cast<size_t>(image->width) * image->height);
    // Xlib hands each 32-bit pixel over in an unsigned long.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(image->pixels[i]);
    const TCefCursorType type = RecognizeCursor(image->width, image->height, pixels);
    XFree(image);
    // Over a popup, a menu or the bare root nothing is reported, so the type told last stays in
    // force.
    if (!PointerOverMainWindow()) return std::nullopt;
    return type;
  }
};

TXCursorWatch::~TXCursorWatch() { Stop(); }

TResult<> TXCursorWatch::Start(const std::string& displayName, const TXCookie& cookie, TOnChange onChange) {
  // A second Start replaces a running watch.
  Stop();
  auto impl = std::make_unique<TImpl>();
  impl->Dpy = OpenPrivateDisplay(displayName, cookie, &TImpl::OnIOErrorExit, impl.get());
  if (!impl->Dpy)
    return TError{TErrorCode::DisplayFailed, "cannot connect to the X server " + displayName + " for the cursor"};
  int errorBase = 0;
  if (!XFixesQueryExtension(impl->Dpy, &impl->FixesEventBase, &errorBase)) {
    // F takes over the connection so that Stop can close it, which works without a thread or an
    // eventfd as well.
    F = impl.release();
    Stop();
    return TError{TErrorCode::DisplayFailed, "the X server " + displayName + " lacks XFIXES"};
  }
  int fixesMajor = 5, fixesMinor = 0;
  // XFIXES wants the client's version before any other of its requests.
  XFixesQueryVersion(impl->Dpy, &fixesMajor, &fixesMinor);
  impl->Root = DefaultRootWindow(impl->Dpy);
  XFixesSelectCursorInput(impl->Dpy, impl->Root, XFixesDisplayCursorNotifyMask);
  // Waits until the server has handled the selection, so cursor changes after Start returns are
  // reported.
  XSync(impl->Dpy, False);
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The object keeps its address, which the I/O error handler was given above.
  F = impl.release();
  if (FWake < 0) {
    Stop();
    return TError{TErrorCode::SystemFailed, "no eventfd for the cursor watch"};
  }
  FOnChange = std::move(onChange);
  FStop = false;
  FThread = std::thread([this] { Run(); });
  return {};
}

// May be called twice or after a failed Start, but not from the onChange callback, which runs on
// the thread joined here. The flag is set before the wake-up so the woken thread sees it, and the
// join comes before the eventfd and F go, since Run uses both.
void TXCursorWatch::Stop() {
  if (FThread.joinable()) {
    FStop = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWake, &one, sizeof one);
    FThread.join();
  }
  if (FWake >= 0) {
    ::close(FWake);
    FWake = -1;
  }
  if (!F) return;
  std::lock_guard lock(FMutex);
  ClosePrivateDisplay(F->Dpy, F->Broken);
  delete F;
  F = nullptr;
}

void TXCursorWatch::Run() {
  const int xFd = ConnectionNumber(F->Dpy);
  while (!FStop) {
    // There is no timeout: the eventfd is what lets Stop end the wait. After an interrupted poll
    // both revents are still 0, and the round passes without reading the eventfd.
    pollfd fds[2] = {{FWake, POLLIN, 0}, {xFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      // The page's cursor stays as it was from here on; everything else goes on.
      std::fprintf(stderr, "lanternview: the cursor watch stopped: poll: %s\n", std::strerror(errno));
      return;
    }
    if (fds[0].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(FWake, &count, sizeof count);
    }
    if (FStop) return;
    std::vector<TCefCursorType> changes;
    {
      std::lock_guard lock(FMutex);
      if (!F->Usable()) return;
      // Emptied completely before the next poll, because the requests in CursorChanged can pull
      // further events from the socket into Xlib's queue, where poll does not see them.
      while (F->Usable() && XPending(F->Dpy)) {
        XEvent event;
        XNextEvent(F->Dpy, &event);
        // The server assigns extension event numbers at run time, hence the base.
        if (event.type != F->FixesEventBase + XFixesCursorNotify) continue;
        if (const auto type = F->CursorChanged()) changes.push_back(*type);
      }
      if (F->Broken) return;
    }
    // Called in order of arrival and after FMutex is released, so a slow callback does not keep
    // the lock.
    for (const TCefCursorType type : changes) {
      if (FOnChange) FOnChange(type);
    }
  }
}

}  // namespace lv
