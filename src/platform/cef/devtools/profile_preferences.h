#pragma once
// The browser profile's Preferences file, which is JSON in the browser's own schema.
#include <string>

namespace lv {

// `existing` Preferences text (may be empty or broken) with our settings merged in.
std::string MergePreferences(const std::string& existing, bool disablePdfExtension);

}  // namespace lv
