/*
 * Runs a private Xvfb process and looks after its files: a cookie file in a private folder and the
 * framebuffer file, which goes to /dev/shm when the temporary folder is not in memory. Start makes
 * the cookie and folders, writes the authority file, spawns the server and reads its display
 * number from a pipe; a step that fails once the folders exist removes them again. Stop ends the
 * process before it removes the folders, and the destructor does the same without a grace period.
 * Giving framebuffer memory back needs no X request: the layout is read from the file's own header
 * and holes are punched around the kept pixels.
 */
#include "platform/cef/x11/xvfb_server.h"

#include <X11/Xauth.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/process/posix_basics.h"

namespace lv {

namespace {

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr char kFolderPrefix[] = "lanternview-x-";
constexpr int kDisplayFdInChild = 3;
// Where the server keeps screen 0 under -fbdir: an XWD file, header and colour map first.
constexpr char kFramebufferFile[] = "/Xvfb_screen0";
constexpr char kMemoryFolder[] = "/dev/shm";

// Write and search permission count as much as tmpfs, because mkdtemp must create a folder inside;
// a path that statfs cannot read is no memory folder.
bool IsMemoryFolder(const char* path) {
  struct statfs info;
  return ::statfs(path, &info) == 0 && info.f_type == TMPFS_MAGIC && ::access(path, W_OK | X_OK) == 0;
}

uint32_t BigEndian32(const unsigned char* bytes) {
  // Each shifted byte is widened to unsigned first, as a plain byte would become a signed int and
  // 0x80 << 24 would run into its sign. The bytes 00 00 01 02 give 258.
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Frees [from, to) rounded inwards. With 4096-byte pages, 5000 to 13000 becomes 8192 to 12288, one
// page; 5000 to 8000 becomes 8192 to 4096, so nothing is freed.
void PunchHole(int fd, off_t from, off_t to) {
  const off_t page = ::sysconf(_SC_PAGESIZE);
  // Whole pages only: a partial page would be zeroed, not freed.
  from = (from + page - 1) / page * page;
  to = to / page * page;
  // KEEP_SIZE must go with PUNCH_HOLE and leaves the file's length alone. The result is not
  // checked: if the call fails, the memory just stays in use.
  if (to > from) ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
}

bool FillRandom(TXCookie& cookie) {
  size_t done = 0;
  while (done < cookie.size()) {
    const ssize_t n = ::getrandom(cookie.data() + done, cookie.size() - done, 0);
    // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on behind the
    // bytes already filled. On false, errno still holds the cause for Start's message.
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads the display number Xvfb writes (digits and a newline) with a deadline.
TResult<std::string> ReadDisplayNumber(int fd, int timeoutMs) {
  // The deadline is fixed once, so interrupted polls and partial reads all draw on the same time
  // instead of starting it afresh.
  const int64_t deadline = SteadyNowMs() + timeoutMs;
  std::string text;
  for (;;) {
    const int64_t left = deadline - SteadyNowMs();
    if (left <= 0) {
      return TError{TErrorCode::ServerFailed,
                    "Xvfb did not report its display within " + std::to_string(timeoutMs) + " ms"};
    }
    pollfd pfd{fd, POLLIN, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file arrives once nobody holds the pipe's write end. Start closes its own copy right
    // after the spawn, so a server that dies shows up here at once rather than as a time-out.
    if (n <= 0) {
      return TError{TErrorCode::ServerFailed, "Xvfb ended before reporting its display"};
    }
    text.append(buffer, static_cast<size_t>(n));
    const auto newline = text.find('\n');
    // The number may come in pieces: "1" and then "2\n" make "12". Without a newline the text is
    // kept and the loop waits for more.
    if (newline != std::string::npos) {
      std::string number = text.substr(0, newline);
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return TError{TErrorCode::ServerFailed, "Xvfb reported a strange display: " + number};
      return number;
    }
  }
}

// A process killed outright (SIGKILL) cannot remove its cookie folder; the folder names its
// process, so the next start removes the folders of processes that are gone.
void RemoveStaleFolders(const std::string& parent) {
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return;
  const std::string prefix = kFolderPrefix;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    // Takes what stands between the prefix and the next dash: "lanternview-x-4321-Ab12Cd" gives
    // "4321". Without a second dash, the count is large enough for substr to run to the end of the
    // name.
    const std::string pidText = name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string folder = parent + "/" + name;
    struct stat info;
    // lstat does not follow links, so a symbolic link is not taken for a folder; folders of other
    // users are left alone too.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone proves it
    // gone; EPERM means that it lives under another user, so the folder stays.
    if (::kill(static_cast<pid_t>(std::stol(pidText)), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  ::closedir(dir);
}

}  // namespace

TXvfbServer::~TXvfbServer() { Stop(0); }

TResult<> TXvfbServer::WriteAuthFile(const std::string& displayNumber) {
  // Written beside and renamed over, so a reader never sees half a file.
  const std::string temp = FAuthFile + ".new";
  // Created with mode 0600, so the cookie is at no moment readable by other users; the rename
  // keeps that mode.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return TError{TErrorCode::FileFailed, "cannot write " + temp + ": " + std::strerror(errno)};
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    return TError{TErrorCode::FileFailed, "cannot write " + temp};
  }
  // Xauth wants writable char pointers and owns none of them, so these copies and FCookie must
  // live until XauWriteAuth has returned.
  std::string name = kCookieName;
  std::string number = displayNumber;
  Xauth entry{};
  // FamilyWild matches whatever address a client connects by, so the address stays empty and the
  // display number and cookie name pick the entry.
  entry.family = FamilyWild;
  entry.address = const_cast<char*>("");
  entry.address_length = 0;
  entry.number = number.data();
  entry.number_length = static_cast<unsigned short>(number.size());
  entry.name = name.data();
  entry.name_length = static_cast<unsigned short>(name.size());
  entry.data = reinterpret_cast<char*>(FCookie.data());
  entry.data_length = static_cast<unsigned short>(FCookie.size());
  const bool written = XauWriteAuth(file, &entry) == 1;
  // fclose writes out the buffer, so a full disk may show only here. It runs even after a failed
  // write, to release the descriptor, and must come before the rename.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || ::rename(temp.c_str(), FAuthFile.c_str()) != 0) {
    ::unlink(temp.c_str());
    return TError{TErrorCode::FileFailed, "cannot write the X authority file " + FAuthFile};
  }
  return {};
}

TResult<> TXvfbServer::Start(const std::string& binary, int timeoutMs) {
  if (!FillRandom(FCookie)) return TError{TErrorCode::SystemFailed, std::string("getrandom: ") + std::strerror(errno)};
  const std::string parent = SystemTempFolder();
  RemoveStaleFolders(parent);
  // RemoveStaleFolders relies on this form of the name, with the process number between prefix and
  // dash. mkdtemp replaces the X's in the string itself, so pattern then holds the real path.
  std::string pattern = parent + "/" + kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
  if (!::mkdtemp(pattern.data()))  // mkdtemp makes it 0700
    return TError{TErrorCode::FileFailed, "cannot create a private folder in " + parent + ": " + std::strerror(errno)};
  FFolder = pattern;
  FAuthFile = FFolder + "/Xauthority";
  FFramebufferFolder = FFolder;
  // If no folder can be made in /dev/shm, the framebuffer simply stays in FFolder; that is not an
  // error.
  if (!IsMemoryFolder(parent.c_str()) && IsMemoryFolder(kMemoryFolder)) {
    RemoveStaleFolders(kMemoryFolder);
    std::string memoryPattern = std::string(kMemoryFolder) + "/" + kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(memoryPattern.data())) FFramebufferFolder = memoryPattern;
  }
  // The server reads every entry regardless of its display number; clients match the number,
  // so the file is written again once the number is known.
  if (auto written = WriteAuthFile(""); !written) {
    RemoveFiles();
    return written;
  }

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    // The text is built before RemoveFiles, whose own system calls may change errno.
    const std::string message = std::string("pipe: ") + std::strerror(errno);
    RemoveFiles();
    return TError{TErrorCode::SystemFailed, message};
  }
  TSpawnOptions options;
  options.Path = binary;
  // With -displayfd the server chooses a free display number itself and writes it to that
  // descriptor, so no number has to be guessed here.
  options.Args = {"-displayfd", std::to_string(kDisplayFdInChild), "-screen", "0",
                  std::to_string(kXScreenWidth) + "x" + std::to_string(kXScreenHeight) + "x24",
                  "-fbdir", FFramebufferFolder, "-nolisten", "tcp", "-noreset", "-auth", FAuthFile,
                  // The browser draws in software and never asks for GLX; loading the server's GL
                  // driver was a quarter of the server's start.
                  "-extension", "GLX"};
  options.Env = EnvironmentWith({}, {});
  options.Fds = {{pipeFds[1], kDisplayFdInChild}};
  const TResult<> spawned = FProcess.Spawn(options);
  ::close(pipeFds[1]);
  // A failed spawn is turned into a failed number, so that one branch below cleans up after both.
  const TResult<std::string> number =
      spawned ? ReadDisplayNumber(pipeFds[0], timeoutMs) : TResult<std::string>(spawned.Error());
  ::close(pipeFds[0]);
  if (!number) {
    Stop(0);
    return number.Error();
  }
  FDisplayName = ":" + number.Value();
  // The cookie is the one the server was started with; only the entry's display number changes.
  if (auto written = WriteAuthFile(number.Value()); !written) {
    Stop(0);
    return written;
  }
  return {};
}

void TXvfbServer::Stop(int graceMs) {
  FProcess.Terminate(graceMs);
  RemoveFiles();
}

void TXvfbServer::RemoveFiles() {
  std::error_code ignored;
  // When both names mean the same folder, the removal of FFolder below covers it. The cleared name
  // also turns a later ReleaseFramebuffer into a no-op.
  if (!FFramebufferFolder.empty() && FFramebufferFolder != FFolder) std::filesystem::remove_all(FFramebufferFolder, ignored);
  FFramebufferFolder.clear();
  if (FFolder.empty()) return;
  // The folder also holds what others keep beside the cookie (the browser's cursor theme).
  std::filesystem::remove_all(FFolder, ignored);
  FFolder.clear();
}

void TXvfbServer::ReleaseFramebuffer(int width, int height) {
  if (!FFramebufferFolder.empty()) ReleaseFramebufferOutside(FFramebufferFolder + kFramebufferFile, width, height);
}

void ReleaseFramebufferOutside(const std::string& path, int width, int height) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  // XWD header fields are 32-bit big-endian: header size (0), height (5), bits per pixel (11),
  // bytes per line (12), colour count (19); the colour map's entries take 12 bytes each.
  unsigned char header[100];
  if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    // The pixels follow the header and the colour map: a header size of 160 and 256 colours put
    // them at 160 + 256 * 12 = 3232.
    const off_t pixels = off_t{BigEndian32(header)} + off_t{BigEndian32(header + 19 * 4)} * 12;
    const off_t rowBytes = BigEndian32(header + 12 * 4);
    const off_t rows = BigEndian32(header + 5 * 4);
    const off_t pixelBytes = BigEndian32(header + 11 * 4) / 8;
    // Clamping to the file's own layout means that a size beyond the screen frees nothing and a
    // negative one keeps nothing.
    const off_t keptRows = std::clamp<off_t>(height, 0, rows);
    // At 4 bytes a pixel, a width of 1000 keeps 4000 bytes of each row; in rows of 16000 bytes the
    // other 12000 go to PunchHole, which frees the whole pages among them.
    const off_t keptBytes = std::clamp<off_t>(width * pixelBytes, 0, rowBytes);
    for (off_t row = 0; row < keptRows; ++row)
      PunchHole(fd, pixels + row * rowBytes + keptBytes, pixels + (row + 1) * rowBytes);
    // The rows below the kept ones form one unbroken run, so a single call also frees pages that
    // straddle two rows.
    PunchHole(fd, pixels + keptRows * rowBytes, pixels + rows * rowBytes);
  }
  ::close(fd);
}

}  // namespace lv
