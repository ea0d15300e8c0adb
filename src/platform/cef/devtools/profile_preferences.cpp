#include "platform/cef/devtools/profile_preferences.h"

#include <nlohmann/json.hpp>

namespace lv {

std::string MergePreferences(const std::string& existing, bool disablePdfExtension) {
  nlohmann::json prefs = nlohmann::json::parse(existing, nullptr, false);
  if (!prefs.is_object()) prefs = nlohmann::json::object();
  auto section = [&](const char* name) -> nlohmann::json& {
    if (!prefs[name].is_object()) prefs[name] = nlohmann::json::object();
    return prefs[name];
  };
  // 2 = never predict: no speculative connections the host did not ask for.
  section("net")["network_prediction_options"] = 2;
  if (disablePdfExtension) section("plugins")["always_open_pdf_externally"] = true;
  return prefs.dump();
}

bool PreferencesHoldOurs(const std::string& existing, bool disablePdfExtension) {
  const nlohmann::json prefs = nlohmann::json::parse(existing, nullptr, false);
  return prefs.is_object() && nlohmann::json::parse(MergePreferences(existing, disablePdfExtension)) == prefs;
}

}  // namespace lv
