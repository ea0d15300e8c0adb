#pragma once
// The desktop's programs as the browser sees them: stand-ins first on its PATH that reach no
// program. Before the browser offers another program for a URL it cannot load itself, it asks
// `xdg-settings` whether it is that scheme's handler; told yes, it refuses the URL quietly and
// the page stays, whatever the scheme and whichever document asked. `xdg-open` and `xdg-email`,
// which would start the program, start nothing.
#include <string>

#include "platform/error/error.h"

namespace lv {

// Writes the stand-ins into `folder` (made if missing).
TResult<> WriteDesktopStandIns(const std::string& folder);

// The browser's PATH: `folder` first, then `inherited` (or the system's folders when unset).
std::string PathWithStandIns(const std::string& folder, const char* inherited);

}  // namespace lv
