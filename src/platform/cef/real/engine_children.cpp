#include "platform/cef/real/engine_children.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/cef/real/desktop_stand_ins.h"
#include "platform/cef/x11/x11_cursor.h"
#include "platform/cef/x11/x11_open.h"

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
  if (::geteuid() == 0) {
    if (TResult<TUserIdentity> user = LookUpUnprivilegedUser(kUnprivilegedUser); user)
      FBrowserUser = user.Value();
    else
      RunWithoutSandbox(ToString(user.Error()));
  }
  FBrowserFolders =
      BrowserFoldersOf(settings.Cache, static_cast<int>(::getpid()), FBrowserUser ? FBrowserUser->Uid : ::geteuid());
  if (auto prepared = PrepareProfile(settings); !prepared) return prepared;
  if (auto prepared = PrepareBrowserFolders(FBrowserFolders, FBrowserUser); !prepared) return prepared;
  if (!FBrowserUser) return {};
  // The toolkit's runtime folder may lie in the profile (start-up puts it there): it stays ours,
  // since the toolkit refuses one of another user's and makes its own in the temporary folder,
  // which it leaves behind.
  std::vector<std::string> ours;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && std::string(runtime).starts_with(settings.Cache + "/"))
    ours.push_back(runtime);
  // Each time: a profile that a root browser used before holds files only root can write.
  TResult<> given = GiveTreeTo(settings.Cache, *FBrowserUser, ours);
  // A profile given away whole before holds it as the user's.
  for (const std::string& folder : ours)
    if (given && ::access(folder.c_str(), F_OK) == 0) given = GiveTreeTo(folder, {::geteuid(), ::getegid(), "root"});
  if (!given) {
    RunWithoutSandbox(ToString(given.Error()));
    return TakeBackFromBrowserUser(settings);
  }
  return {};
}

void TEngineChildren::RunWithoutSandbox(const std::string& reason) {
  FBrowserUser.reset();
  FSandboxNote = "the browser runs as root without its sandbox: " + reason;
  std::fprintf(stderr, "lanternview: %s\n", FSandboxNote.c_str());
}

TResult<> TEngineChildren::TakeBackFromBrowserUser(const TEngineSettings& settings) {
  // A root browser runs on what a root browser always had: some of its processes drop the
  // capabilities that would let root write files of another user's (measured: its GPU process
  // could not even read them).
  const TUserIdentity us{::geteuid(), ::getegid(), "root"};
  if (auto given = GiveTreeTo(settings.Cache, us); !given) return given;
  RemoveRunFolder();
  FBrowserFolders = BrowserFoldersOf(settings.Cache, static_cast<int>(::getpid()), us.Uid);
  return PrepareBrowserFolders(FBrowserFolders);
}

TResult<> TEngineChildren::SpawnBrowser(const TEngineSettings& settings, const std::string& path, int browserIn,
                                        int browserOut) {
  // The browser draws its cursors from a theme of ours whose pictures name their types.
  const std::string cursorThemes = FXvfb.Folder() + "/cursors";
  if (const TResult<> written = WriteCursorTheme(cursorThemes); !written)
    std::fprintf(stderr, "lanternview: %s\n", ToString(written.Error()).c_str());
  if (FBrowserUser) {
    // What it reads (the program's folders, the cursor theme, pages) its capability reaches; what
    // it writes must be its own. A browser it may not run, a folder it cannot write or no user
    // namespaces would stop it at its start, and so would a profile on a path closed to the user:
    // its sandboxed zygote, which has dropped the capability, looks at the profile too (measured:
    // "Failed to receive boot message from zygote"). Its X library reads no cookie of ours: the
    // server lets the user in by its id.
    const std::vector<TAccessNeed> needs = {{path, X_OK},
                                            {settings.Cache, R_OK | W_OK | X_OK, true},
                                            {FBrowserFolders.Home, R_OK | W_OK | X_OK},
                                            {FBrowserFolders.Temp, R_OK | W_OK | X_OK}};
    TResult<> usable = ProbeAsUser(*FBrowserUser, needs);
    if (usable) usable = AllowLocalUser(FXvfb.DisplayName(), FXvfb.Cookie(), FBrowserUser->Name);
    if (!usable) {
      RunWithoutSandbox(ToString(usable.Error()));
      if (auto taken = TakeBackFromBrowserUser(settings); !taken) return taken;
    }
  }
  // Without them, a URL of another program's scheme would bring the browser's question over the page.
  const std::string standIns = FXvfb.Folder() + "/desktop";
  if (TResult<> written = WriteDesktopStandIns(standIns); !written) return written;
  TSpawnOptions options;
  options.Path = path;
  options.RunAs = FBrowserUser;
  options.Args = BrowserArguments(settings, ::geteuid() == 0 && !FBrowserUser);
  std::vector<std::string> environment = {"DISPLAY=" + FXvfb.DisplayName(), "XCURSOR_PATH=" + cursorThemes,
                                          "PATH=" + PathWithStandIns(standIns, std::getenv("PATH"))};
  if (!FBrowserUser) environment.push_back("XAUTHORITY=" + FXvfb.AuthFile());
  for (std::string& entry : BrowserFolderEnvironment(FBrowserFolders)) environment.push_back(std::move(entry));
  options.Env = EnvironmentWith({"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XCURSOR_PATH", "XCURSOR_THEME",
                                 "XCURSOR_SIZE"},
                                environment);
  options.Fds = {{browserIn, 3}, {browserOut, 4}};
  options.OutputFile = BrowserOutputFile(settings);
  options.EmptyOutputFile = true;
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
