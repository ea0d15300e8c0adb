#include "platform/cef/devtools/profile_preferences.h"

#include <nlohmann/json.hpp>

#include "platform/cef/devtools/url_schemes.h"

namespace lv {

namespace {

const char* const kBlockedContentSettings[] = {
    "notifications",    "geolocation",     "media_stream_mic", "media_stream_camera", "midi_sysex",
    "clipboard",        "usb_guard",       "serial_guard",     "hid_guard",           "bluetooth_guard",
    "window_placement", "local_fonts",     "idle_detection",   "automatic_downloads", "protocol_handlers",
    "file_system_write_guard", "bluetooth_scanning", "storage_access", "ar", "vr"};

}  // namespace

std::string MergePreferences(const std::string& existing, bool disablePdfExtension) {
  nlohmann::json prefs = nlohmann::json::parse(existing, nullptr, false);
  if (!prefs.is_object()) prefs = nlohmann::json::object();
  auto section = [&](const char* name) -> nlohmann::json& {
    if (!prefs[name].is_object()) prefs[name] = nlohmann::json::object();
    return prefs[name];
  };
  // 2 = never predict: no speculative connections the host did not ask for.
  section("net")["network_prediction_options"] = 2;
  // Nothing the browser would draw over the page or keep of what is typed into it: no password
  // manager, no autofill, no print preview.
  prefs["credentials_enable_service"] = false;
  prefs["credentials_enable_autosignin"] = false;
  section("profile")["password_manager_enabled"] = false;
  auto& autofill = section("autofill");
  autofill["enabled"] = false;
  autofill["profile_enabled"] = false;
  autofill["credit_card_enabled"] = false;
  section("printing")["enabled"] = false;
  section("payments")["can_make_payment_enabled"] = false;
  // 2 = block: permission bubbles and device choosers are refused before they are drawn, in
  // every frame, from the first page on.
  auto& profile = section("profile");
  if (!profile["default_content_setting_values"].is_object())
    profile["default_content_setting_values"] = nlohmann::json::object();
  for (const char* setting : kBlockedContentSettings) profile["default_content_setting_values"][setting] = 2;
  // Only the engine's own schemes are navigated to, in every frame: the browser would hand any
  // other to a desktop program, asking the user first (or, for mailto:, not even that), or show
  // its own pages. These filters stop such a navigation before the browser looks for a program.
  auto& policy = section("policy");
  policy["url_blocklist"] = BlockedUrlFilters();
  policy["url_allowlist"] = AllowedUrlFilters();
  // A page may not offer itself as a scheme's handler: the browser would ask the user.
  section("custom_handlers")["enabled"] = false;
  if (disablePdfExtension) section("plugins")["always_open_pdf_externally"] = true;
  // The view is at 100 % unless the page scales itself: a zoom the browser kept from an earlier
  // run, per site (on any port) or as its default, would change the page's size under the host.
  for (const char* owner : {"partition", "profile"}) {
    const auto found = prefs.find(owner);
    if (found == prefs.end() || !found->is_object()) continue;
    found->erase("per_host_zoom_levels");
    found->erase("default_zoom_level");
  }
  return prefs.dump();
}

bool PreferencesHoldOurs(const std::string& existing, bool disablePdfExtension) {
  const nlohmann::json prefs = nlohmann::json::parse(existing, nullptr, false);
  return prefs.is_object() && nlohmann::json::parse(MergePreferences(existing, disablePdfExtension)) == prefs;
}

}  // namespace lv
