/*
 * Claims a numbered profile folder for this process by holding an exclusive flock on a file inside
 * it. Take tries the folders from 1 up, creating each if missing, and moves on only when the lock
 * is held elsewhere; other failures end the search. The index it settles on also picks the
 * matching log name, and the lock lasts until Release, the destructor or process exit.
 */
#include "app/profile_slot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/process/posix_basics.h"

namespace lv {

namespace {

// Recurses until it meets an existing folder, then creates downwards: with only /a present,
// /a/b/cache makes /a/b first. EEXIST counts as success because another instance may create the
// same folder meanwhile.
TResult<> MakeFolders(const std::string& APath) {
  struct stat info;
  if (::stat(APath.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return TError{TErrorCode::FileFailed, APath + " is not a folder"};
  }
  const auto slash = APath.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (auto parent = MakeFolders(APath.substr(0, slash)); !parent) return parent;
  // The profile holds cookies: only its owner reads it.
  if (::mkdir(APath.c_str(), 0700) != 0 && errno != EEXIST)
    return TError{TErrorCode::FileFailed, "cannot create " + APath + ": " + std::strerror(errno)};
  return {};
}

}  // namespace

std::string ProfileSlotFolder(const std::string& AFilesFolder, int AIndex) {
  return AFilesFolder + (AIndex <= 1 ? "/cache" : "/cache-" + std::to_string(AIndex));
}

std::string ProfileSlotLogFile(const std::string& AFilesFolder, int AIndex) {
  return AFilesFolder + (AIndex <= 1 ? "/lanternview.log" : "/lanternview-" + std::to_string(AIndex) + ".log");
}

TProfileSlot::~TProfileSlot() { Release(); }

// The source is left with -1, so that its destructor does not close the descriptor that now
// belongs here.
TProfileSlot::TProfileSlot(TProfileSlot&& AOther) noexcept
    : FFolder(std::move(AOther.FFolder)), FIndex(std::exchange(AOther.FIndex, 0)),
      FLockFd(std::exchange(AOther.FLockFd, -1)) {}

TProfileSlot& TProfileSlot::operator=(TProfileSlot&& AOther) noexcept {
  if (this != &AOther) {
    // Without this the old descriptor would be overwritten unclosed and its slot would stay
    // locked.
    Release();
    FFolder = std::move(AOther.FFolder);
    FIndex = std::exchange(AOther.FIndex, 0);
    FLockFd = std::exchange(AOther.FLockFd, -1);
  }
  return *this;
}

void TProfileSlot::Release() {
  CloseFd(FLockFd);
  FFolder.clear();
  FIndex = 0;
}

TResult<> TProfileSlot::Take(const std::string& AFilesFolder, int ASlots) {
  Release();
  // With slots 1 and 2 held by others, the loop reaches index 3 and takes cache-3.
  for (int index = 1; index <= ASlots; ++index) {
    const std::string folder = ProfileSlotFolder(AFilesFolder, index);
    if (auto made = MakeFolders(folder); !made) return made;
    const std::string lockPath = folder + "/" + kProfileLockFile;
    // Close-on-exec: the browser must not keep the slot after we are gone; it ends with us. No
    // link followed: a root lanternview's profile belongs to the browser's user.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return TError{TErrorCode::FileFailed, "cannot open " + lockPath + ": " + std::strerror(errno)};
    int result;
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
      FFolder = folder;
      FIndex = index;
      FLockFd = fd;
      return {};
    }
    // Saved before close, which may overwrite errno.
    const int lockError = errno;
    ::close(fd);
    if (lockError != EWOULDBLOCK)
      return TError{TErrorCode::FileFailed, "cannot lock " + lockPath + ": " + std::strerror(lockError)};
  }
  return TError{TErrorCode::ProfileTaken, "all " + std::to_string(ASlots) + " profile folders under " + AFilesFolder +
                                               " are in use by other running instances"};
}

}  // namespace lv
