#include "platform/cef/real/engine_children.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/cef/real/desktop_stand_ins.h"
#include "platform/cef/x11/x11_cursor.h"

namespace lv {

TResult<TEngineChildren::TBinaries> TEngineChildren::FindBinaries(const TEngineSettings& settings) const {
  const auto browsers = CandidatePaths(settings.FrameworkDirPath, "chromium", FFallbacks.Browser);
  const auto servers = CandidatePaths(settings.FrameworkDirPath, "Xvfb", FFallbacks.Xvfb);
  TBinaries found;
  found.Browser = FindExecutable(browsers);
  if (found.Browser.empty()) return TError{TErrorCode::NotFound, DescribeMissing("Chromium", browsers)};
  found.Server = FindExecutable(servers);
  if (found.Server.empty()) return TError{TErrorCode::NotFound, DescribeMissing("Xvfb", servers)};
  return found;
}

TResult<> TEngineChildren::PrepareFolders(const TEngineSettings& settings) {
  FBrowserFolders = BrowserFoldersOf(settings.Cache, static_cast<int>(::getpid()));
  if (auto prepared = PrepareProfile(settings); !prepared) return prepared;
  return PrepareBrowserFolders(FBrowserFolders);
}

TResult<> TEngineChildren::SpawnBrowser(const TEngineSettings& settings, const std::string& path, int browserIn,
                                        int browserOut) {
  // The browser draws its cursors from a theme of ours whose pictures name their types.
  const std::string cursorThemes = FXvfb.Folder() + "/cursors";
  if (const TResult<> written = WriteCursorTheme(cursorThemes); !written)
    std::fprintf(stderr, "lanternview: %s\n", ToString(written.Error()).c_str());
  // Without them, a URL of another program's scheme would bring the browser's question over the page.
  const std::string standIns = FXvfb.Folder() + "/desktop";
  if (TResult<> written = WriteDesktopStandIns(standIns); !written) return written;
  TSpawnOptions options;
  options.Path = path;
  options.Args = BrowserArguments(settings, ::geteuid() == 0);
  std::vector<std::string> environment = {"DISPLAY=" + FXvfb.DisplayName(), "XAUTHORITY=" + FXvfb.AuthFile(),
                                          "XCURSOR_PATH=" + cursorThemes,
                                          "PATH=" + PathWithStandIns(standIns, std::getenv("PATH"))};
  for (std::string& entry : BrowserFolderEnvironment(FBrowserFolders)) environment.push_back(std::move(entry));
  options.Env = EnvironmentWith({"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XCURSOR_PATH", "XCURSOR_THEME",
                                 "XCURSOR_SIZE"},
                                environment);
  options.Fds = {{browserIn, 3}, {browserOut, 4}};
  options.OutputFile = BrowserOutputFile(settings);
  options.NewProcessGroup = true;
  return FBrowser.Spawn(options);
}

void TEngineChildren::EndBrowserHelper(int pid) {
  // Only a process of our browser's own group: the id came from the browser, and a pid that
  // ended meanwhile may already be someone else's.
  if (pid > 0 && pid != FBrowser.Pid() && FBrowser.HasOwnGroup() && ::getpgid(pid) == FBrowser.Pid())
    ::kill(pid, SIGKILL);
  else
    std::fprintf(stderr, "lanternview: process %d is not one of the browser's; left running\n", pid);
}

void TEngineChildren::RemoveRunFolder() {
  // Only once the browser's whole group is gone: nothing writes there any more.
  if (FBrowserFolders.Temp.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(FBrowserFolders.Temp, ignored);
  // The folder of the runs too, once no other run uses it: it may lie in the system's
  // temporary folder.
  ::rmdir(std::filesystem::path(FBrowserFolders.Temp).parent_path().c_str());
}

}  // namespace lv
