#pragma once
// Running a child under another, unprivileged user: which user, handing it the files it writes,
// and checking beforehand that it can reach them. Used when we run as root, so that the child's
// own sandbox (which refuses root) stays on. The child keeps one capability, CAP_DAC_READ_SEARCH,
// so that it still reads what root reads (local pages in root's private folders); it writes only
// what is its own.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/error/error.h"

namespace lv {

struct TUserIdentity {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string Name;
};

// The account a root lanternview runs the browser as: the system's own unprivileged account,
// so nothing is added to the machine.
inline constexpr char kUnprivilegedUser[] = "nobody";

// Looks up `name`; an error when there is no such user or it has root's user or group id (then it
// would gain nothing).
TResult<TUserIdentity> LookUpUnprivilegedUser(const std::string& name);

// In a child between fork and exec (system calls only): takes the user's ids and its one group,
// keeping CAP_DAC_READ_SEARCH alone, also across the exec (as an ambient capability). 0, or the
// errno of the step that failed. A change of user clears the death signal: set it after.
int SwitchToUser(uid_t uid, gid_t gid);

// Gives `path`, and everything below it when it is a folder, to the user. Symbolic links are
// never followed, and folders are entered through descriptors, so a link or a swapped folder
// inside the tree cannot point the change of owner at anything outside it. What lies at a path in
// `keep` (written as `path` + "/..."), and below it, is left as it is.
TResult<> GiveTreeTo(const std::string& path, const TUserIdentity& user, const std::vector<std::string>& keep = {});

// Something the user must be able to do: `Mode` (R_OK, W_OK, X_OK) on `Path`, as access(2) checks
// it but with the capability the user keeps; `Plain`: without it, as the child's sandboxed
// processes, which drop it, need it.
struct TAccessNeed {
  std::string Path;
  int Mode = 0;
  bool Plain = false;
};

// Checks in a child process that has become the user as SwitchToUser makes it: it can take that
// identity, it has every access in `needs`, and it may create a user namespace (which the
// browser's sandbox needs). The error says the first thing that failed.
TResult<> ProbeAsUser(const TUserIdentity& user, const std::vector<TAccessNeed>& needs);

}  // namespace lv
