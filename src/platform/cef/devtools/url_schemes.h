#pragma once
// Which URLs the view loads: the engine's own web schemes only. Any other scheme would be handed
// to a program of the desktop (after asking the user) or show one of the browser's own pages.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

struct TSchemeRefusal {
  int Code;
  std::string_view Name;
  friend bool operator==(const TSchemeRefusal&, const TSchemeRefusal&) = default;
};

// How a load of `url` is refused, or none when the engine loads it itself. Text without a scheme
// is left to the browser, which judges it as before.
std::optional<TSchemeRefusal> RefusedScheme(std::string_view url);
// Whether `url` is one of the browser's own pages (chrome:, devtools:, about: but blank, ...).
bool IsBrowserPage(std::string_view url);

// The browser's URL filters that let only the engine's own schemes be navigated to, in any frame
// and whoever starts the navigation: what is blocked, and the exceptions to it.
std::vector<std::string> BlockedUrlFilters();
std::vector<std::string> AllowedUrlFilters();

// The engine's own schemes as a JavaScript array literal of protocols ("http:", ...).
std::string OwnProtocolsScript();

}  // namespace lv
