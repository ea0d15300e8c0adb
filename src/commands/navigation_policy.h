#pragma once
// The fixed answers to the engine's navigation questions: the host's headers on every request,
// an error page in a frame that failed, and no new windows.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cef/engine_backend.h"

namespace lv {

// The host's header text split into entries: blanks (U+0001-U+0020) and semicolons separate
// them, a leading quotation mark quotes one (a doubled mark inside stands for one), and a final
// semicolon adds an empty entry.
std::vector<std::string> SplitHeaderText(std::string_view text);

// The headers a pending request carries, in the order they were first set.
class TCefRequestHeaders {
 public:
  // Sets the header `name`; with overwrite, an earlier value of the same name (in any case) is
  // replaced and keeps its first spelling, as the engine's request does.
  void SetHeaderByName(const std::string& name, const std::string& value, bool overwrite);
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return FHeaders; }

 private:
  std::vector<std::pair<std::string, std::string>> FHeaders;
};

// Adds the host's headers to a request: each entry is name=value at its first equals sign; no
// entry, or an empty first one, adds nothing.
void ChromiumBeforeResourceLoad(std::string_view headerText, TCefRequestHeaders& request);
// The headers ChromiumBeforeResourceLoad gives an empty request: what the engine is told to put on
// every request while this is the header text.
TCefHeaderList ExtraRequestHeaders(std::string_view headerText);

// The page that replaces a frame whose load failed; empty for the engine's "aborted" (-3), which
// leaves the frame as it is. A failed URL over kMaxErrorPageUrlBytes is shown cut.
inline constexpr size_t kMaxErrorPageUrlBytes = 256u << 10;
std::string LoadErrorPage(int errorCode, std::string_view errorText, std::string_view failedUrl);

// True cancels the new browser: every new tab, popup and window.
bool ChromiumBeforePopup(TCefWindowOpenDisposition targetDisposition);

}  // namespace lv
