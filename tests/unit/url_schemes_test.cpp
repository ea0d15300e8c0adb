// Which URLs the view loads itself, and how the rest is refused.
#include <gtest/gtest.h>

#include "platform/cef/devtools/url_schemes.h"

namespace lv {
namespace {

constexpr TSchemeRefusal kDisallowed{-301, "ERR_DISALLOWED_URL_SCHEME"};
constexpr TSchemeRefusal kUnknown{-302, "ERR_UNKNOWN_URL_SCHEME"};

TEST(UrlSchemes, OnlyTheEnginesOwnSchemesLoadAndTheBrowsersPagesAreDisallowed) {
  const struct {
    const char* Url;
    std::optional<TSchemeRefusal> Refusal;
  } cases[] = {
      {"http://127.0.0.1/", std::nullopt},
      {"HTTPS://example.com/", std::nullopt},
      {"file:///tmp/x.html", std::nullopt},
      {"data:text/html,<p>x", std::nullopt},
      {"blob:http://127.0.0.1/1234", std::nullopt},
      {"javascript:void 0", std::nullopt},
      {"about:blank", std::nullopt},
      {"ABOUT:Blank#top", std::nullopt},
      {"about:blank?x", std::nullopt},
      // Text without a scheme, or not a URL at all, is the browser's to judge as before.
      {"example.com/page", std::nullopt},
      {"127.0.0.1:8080", std::nullopt},
      {"localhost:8080", kUnknown},
      {"", std::nullopt},
      {"1abc:x", std::nullopt},
      // Every other scheme, known to the desktop or not.
      {"tel:+4930123456", kUnknown},
      {"mailto:someone@example.com", kUnknown},
      {"zoommtg://zoom.us/join", kUnknown},
      {"web+x:thing", kUnknown},
      {"  \tSteam://run/1", kUnknown},
      {"ws://127.0.0.1/", kUnknown},
      // The browser's own pages.
      {"chrome://settings", kDisallowed},
      {"Chrome://downloads/", kDisallowed},
      {"chrome-untrusted://print/", kDisallowed},
      {"devtools://devtools/bundled/inspector.html", kDisallowed},
      {"chrome-extension://abc/index.html", kDisallowed},
      {"view-source:http://127.0.0.1/", kDisallowed},
      {"about:settings", kDisallowed},
      {"about:srcdoc", kDisallowed},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusedScheme(c.Url), c.Refusal) << c.Url;
}

// The browser's filters say the same: everything is blocked, the engine's own schemes are the
// exceptions, and the browser's own pages that the wildcard spares are named.
TEST(UrlSchemes, TheBrowsersFiltersBlockAllButTheEnginesOwnSchemes) {
  const auto blocked = BlockedUrlFilters();
  const auto allowed = AllowedUrlFilters();
  ASSERT_FALSE(blocked.empty());
  EXPECT_EQ(blocked.front(), "*");
  for (const char* page : {"chrome://*", "chrome-untrusted://*"})
    EXPECT_NE(std::find(blocked.begin(), blocked.end(), page), blocked.end()) << page;
  for (const char* own : {"http://*", "https://*", "file://*", "data:*", "blob:*", "about:blank", "about:srcdoc"})
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), own), allowed.end()) << own;
  EXPECT_EQ(allowed.size(), 7u) << "nothing else is let through";
}

}  // namespace
}  // namespace lv
