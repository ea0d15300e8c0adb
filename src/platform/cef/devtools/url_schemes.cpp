#include "platform/cef/devtools/url_schemes.h"

#include <algorithm>
#include <array>

namespace lv {

namespace {

// What the engine loads itself. `javascript:` runs in the page and `about:` is judged by its
// path; both are left out of the browser's filters, which never see the one and take the other
// by whole URL.
constexpr std::array<std::string_view, 5> kOwnSchemes = {"http", "https", "file", "data", "blob"};
// The browser's own pages.
constexpr std::array<std::string_view, 11> kBrowserSchemes = {
    "chrome",     "chrome-untrusted", "devtools",        "chrome-extension", "chrome-search", "chrome-error",
    "view-source", "chrome-native",   "chrome-distiller", "isolated-app",     "about"};

// What the browser's wildcard filter spares (measured: `*` blocks devtools: but not chrome:).
// chrome-extension: stays open: the PDF viewer is a frame of that scheme.
constexpr std::array<std::string_view, 2> kSparedByWildcard = {"chrome", "chrome-untrusted"};

// The engine's codes: a scheme it has but refuses here, and one that no loader of its takes.
constexpr TSchemeRefusal kDisallowed{-301, "ERR_DISALLOWED_URL_SCHEME"};
constexpr TSchemeRefusal kUnknown{-302, "ERR_UNKNOWN_URL_SCHEME"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(char c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The URL parser drops leading C0 controls and spaces and every tab and newline.
std::string Cleaned(std::string_view url) {
  size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  std::string text;
  for (char c : url.substr(start))
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  return text;
}

}  // namespace

std::optional<TSchemeRefusal> RefusedScheme(std::string_view url) {
  const std::string text = Cleaned(url);
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !IsAlpha(text[0]) ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), IsSchemeChar))
    return std::nullopt;
  std::string scheme = text.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), Lower);
  if (scheme == "javascript" || std::find(kOwnSchemes.begin(), kOwnSchemes.end(), scheme) != kOwnSchemes.end())
    return std::nullopt;
  if (scheme == "about") {
    // about:blank, with a query or fragment or not; every other about: page is the browser's.
    std::string rest = text.substr(colon + 1, text.find_first_of("?#", colon) - colon - 1);
    std::transform(rest.begin(), rest.end(), rest.begin(), Lower);
    if (rest == "blank") return std::nullopt;
  }
  if (std::find(kBrowserSchemes.begin(), kBrowserSchemes.end(), scheme) != kBrowserSchemes.end()) return kDisallowed;
  return kUnknown;
}

bool IsBrowserPage(std::string_view url) {
  const std::optional<TSchemeRefusal> refusal = RefusedScheme(url);
  return refusal && *refusal == kDisallowed;
}

std::vector<std::string> BlockedUrlFilters() {
  std::vector<std::string> filters = {"*"};
  for (std::string_view scheme : kSparedByWildcard) filters.push_back(std::string(scheme) + "://*");
  return filters;
}

std::vector<std::string> AllowedUrlFilters() {
  std::vector<std::string> filters;
  for (std::string_view scheme : kOwnSchemes) {
    // Schemes without a host are written without the slashes.
    const bool hosted = scheme != "data" && scheme != "blob";
    filters.push_back(std::string(scheme) + (hosted ? "://*" : ":*"));
  }
  // A frame's own document (srcdoc) and the empty page.
  filters.push_back("about:blank");
  filters.push_back("about:srcdoc");
  return filters;
}

std::string OwnProtocolsScript() {
  std::string list = "['javascript:', 'about:'";
  for (std::string_view scheme : kOwnSchemes) list += ", '" + std::string(scheme) + ":'";
  return list + "]";
}

}  // namespace lv
