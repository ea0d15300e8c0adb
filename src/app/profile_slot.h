#pragma once
// Each running lanternview needs a browser profile of its own: the browser hands its command line
// to another browser already running on the same profile and exits. A host that shows several
// pages starts several lanternviews from one folder, so each takes the first free folder of a
// fixed series and keeps it for its next start, which keeps its cookies.
#include <string>

#include "platform/error/error.h"

namespace lv {

// How many instances may run from one folder at once.
inline constexpr int kProfileSlots = 64;

// The folder of slot AIndex (1-based) under AFilesFolder: "cache", then "cache-2", "cache-3", ...
std::string ProfileSlotFolder(const std::string& AFilesFolder, int AIndex);

// The browser's log of slot AIndex: "lanternview.log", then "lanternview-2.log", ...; it is
// emptied at each start, so instances running side by side need one each.
std::string ProfileSlotLogFile(const std::string& AFilesFolder, int AIndex);

// A slot held by this process: a flock on a file inside its folder, released when the object
// goes or the process ends however it ends, so a killed instance's slot is free for the next one
// and no folder is ever deleted.
class TProfileSlot {
 public:
  TProfileSlot() = default;
  ~TProfileSlot();
  TProfileSlot(TProfileSlot&& AOther) noexcept;
  TProfileSlot& operator=(TProfileSlot&& AOther) noexcept;
  TProfileSlot(const TProfileSlot&) = delete;
  TProfileSlot& operator=(const TProfileSlot&) = delete;

  bool Held() const { return FLockFd >= 0; }
  const std::string& Folder() const { return FFolder; }
  int Index() const { return FIndex; }

  // Takes the first slot of ASlots that no living process holds, creating its folder when
  // missing. Fails with ProfileTaken when every slot is held, FileFailed when a folder cannot be
  // used.
  TResult<> Take(const std::string& AFilesFolder, int ASlots);
  void Release();

 private:
  std::string FFolder;
  int FIndex = 0;
  int FLockFd = -1;
};

// The name of the lock file inside a slot's folder.
inline constexpr char kProfileLockFile[] = "lanternview.lock";

}  // namespace lv
