#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/engine_backend.h"

namespace lv {

inline constexpr int kExitOk = 0;
inline constexpr int kExitEngineFailed = 2;  // the engine could not start, or died under us

// Where the engine keeps its log and profile: the executable's folder, or the user's cache
// folder when that one is not writable or lanternview runs installed (share/lanternview lies
// beside its bin/). Root without XDG_CACHE_HOME uses `systemCache` where it is writable: root's
// home is closed to the user its browser runs as.
std::string EngineFilesFolder(const std::string& executableFolder, const std::string& systemCache = "/var/cache");
std::string ExecutableFolder();

// The program: engine start-up, the main window, the message loop, the ordered end.
int RunLanternview(int argc, char** argv, std::unique_ptr<IEngineBackend> engine);

}  // namespace lv
