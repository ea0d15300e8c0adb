#pragma once
// What the browser is started with: where its binaries are, its command line and its profile.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cef/engine_backend.h"
#include "platform/error/error.h"
#include "platform/process/run_as.h"

namespace lv {

// The first of `candidates` that is an executable file; empty when none is. Empty candidates
// (no framework folder) are skipped.
std::string FindExecutable(const std::vector<std::string>& candidates);
// Where a binary called `name` is looked for: the framework folder first when there is one, then
// `fallback`.
std::vector<std::string> CandidatePaths(const std::string& frameworkDir, const std::string& name,
                                        const std::string& fallback);
// "no Chromium at A or B"
std::string DescribeMissing(const std::string& what, const std::vector<std::string>& candidates);

// The first page, which makes itself about:blank: app mode needs another URL (about:blank opens
// the browser's new-tab page), and a replace from the page stays in its process where a
// navigation of ours would start a second renderer.
inline constexpr char kBlankAppUrl[] = "data:text/html,<script>location.replace('about:blank')</script>";

// The browser's first window, in logical pixels, until the view's size is applied.
inline constexpr int kInitialWindowWidth = 734;
inline constexpr int kInitialWindowHeight = 490;

// `browserAsRoot`: the browser's sandbox refuses root, so it is then switched off.
std::vector<std::string> BrowserArguments(const TEngineSettings& settings, bool browserAsRoot);
// Where the browser's stdout and stderr go, and so its log: the log file when logging is on, else
// nowhere. Emptied at each start.
std::string BrowserOutputFile(const TEngineSettings& settings);

// Creates the profile folder (0700) and writes <profile>/Default/Preferences.
TResult<> PrepareProfile(const TEngineSettings& settings);

// The browser's own home, configuration, cache, data and temporary folders, all under the profile
// folder, so nothing of it lands in the user's home or the system's temporary folder. The home
// folders persist with the profile; the temporary one belongs to one engine of this process
// (`processId`) and goes when it ends.
struct TBrowserFolders {
  std::string Home;
  std::string Temp;
};
// `owner` is the user the browser runs as.
TBrowserFolders BrowserFoldersOf(const std::string& profileFolder, int processId, uid_t owner = ::geteuid());
// Creates them (0700, the owner's; `owner` none: ours), removing first the temporary folders of
// runs whose process is gone (a killed run leaves its folder behind).
TResult<> PrepareBrowserFolders(const TBrowserFolders& folders, const std::optional<TUserIdentity>& owner = std::nullopt);
// The environment entries that point the browser (and the libraries it loads) at them.
std::vector<std::string> BrowserFolderEnvironment(const TBrowserFolders& folders);

// The process of this machine that holds the browser's lock on the profile folder, or 0: a
// browser started on a profile in use hands its work to that one and ends at once.
int ProfileLockHolder(const std::string& profileFolder);

// Whole-file helpers; the write goes through a temporary file and a rename. Neither follows a
// symbolic link in the file's place: the profile may belong to the browser's user.
bool ReadFileText(const std::string& path, std::string& text);
TResult<> WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode);

}  // namespace lv
