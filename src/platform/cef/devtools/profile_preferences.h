#pragma once
// The browser profile's Preferences file, which is JSON in the browser's own schema.
#include <string>

namespace lv {

// `existing` Preferences text (may be empty or broken) with our settings merged in.
std::string MergePreferences(const std::string& existing, bool disablePdfExtension);
// True when `existing` holds our settings already, however the browser formatted it: a kept
// profile's file need not be written again.
bool PreferencesHoldOurs(const std::string& existing, bool disablePdfExtension);

}  // namespace lv
