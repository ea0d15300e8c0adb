#pragma once
// What a page is refused before its own scripts run: the permissions it must ask the user for,
// and the script that answers, in every frame, the requests the browser would otherwise show or
// follow outside the view.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lv {

// The permissions refused for every origin, as Browser.setPermission descriptors.
std::vector<nlohmann::json> DeniedPermissions();
// The source added to every new document of every frame.
std::string RefusalScript();

}  // namespace lv
