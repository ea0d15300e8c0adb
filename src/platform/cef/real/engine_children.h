#pragma once
// The engine's child processes, the private X server and the browser, with the run folder they
// share: finding their programs, starting them, ending a helper of the browser's, and removing
// the run folder once they are gone. The caller's thread owns them until the engine thread
// starts, then the engine thread does; each child has this one owner that ends it.
#include <optional>
#include <string>

#include "platform/cef/engine_backend.h"
#include "platform/cef/real/browser_launch.h"
#include "platform/cef/real/real_engine.h"
#include "platform/cef/x11/xvfb_server.h"
#include "platform/process/child_process.h"

namespace lv {

class TEngineChildren {
 public:
  struct TBinaries {
    std::string Browser;
    std::string Server;
  };

  explicit TEngineChildren(TEngineSearchPaths fallbacks) : FFallbacks(std::move(fallbacks)) {}

  TResult<TBinaries> FindBinaries(const TEngineSettings& settings) const;
  // The profile and the browser's own folders, this run's temporary one included. As root, the
  // browser's user is chosen here and the folders become its own.
  TResult<> PrepareFolders(const TEngineSettings& settings);
  TResult<> SpawnBrowser(const TEngineSettings& settings, const std::string& path, int browserIn, int browserOut);
  // SIGKILLs one of the browser's helper processes (a renderer that cannot be reached).
  void EndBrowserHelper(int pid);
  void RemoveRunFolder();
  // Why the browser runs as root without its sandbox; empty when it does not.
  const std::string& SandboxNote() const { return FSandboxNote; }

  const TEngineSearchPaths& Fallbacks() const { return FFallbacks; }
  TXvfbServer& Xvfb() { return FXvfb; }
  TChildProcess& Browser() { return FBrowser; }

 private:
  // Says why the browser runs as root after all, on stderr now (the log follows once it is ready).
  void RunWithoutSandbox(const std::string& reason);
  // After a fallback that came once the files were handed over: they are ours again, and the run
  // folder one of ours.
  TResult<> TakeBackFromBrowserUser(const TEngineSettings& settings);

  TEngineSearchPaths FFallbacks;
  TBrowserFolders FBrowserFolders;
  std::optional<TUserIdentity> FBrowserUser;  // none: the browser runs as we do
  std::string FSandboxNote;
  TXvfbServer FXvfb;
  TChildProcess FBrowser;
};

}  // namespace lv
