// Which windows of the browser on our display are the page's, page popups, the menu and tooltips
// we handle by name, new browser windows, and which are interface the catch-all holds and closes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/cef/x11/window_kind.h"

namespace lv {

// GoogleTest finds this by the enum's namespace, so it has to stand in lv itself and not in the
// unnamed namespace below. The names are indexed by the enum's value: a kind added or moved there
// needs the same change here, or the lookup names the wrong kind or runs past the array.
void PrintTo(TXWindowKind AKind, std::ostream* AOut) {
  static const char* const kNames[] = {"page", "popup list", "context menu", "tooltip", "browser window", "interface"};
  *AOut << kNames[static_cast<int>(AKind)];
}

namespace {

struct TKindCase {
  const char* Name;
  TXWindowTraits Traits;
  TXWindowKind Expected;
};

// A window that bypasses the window manager. Role and IsPage keep their defaults, so only the
// three flags can decide the kind.
TXWindowTraits Redirected(bool menu, bool tooltip, bool above) {
  TXWindowTraits t;
  t.OverrideRedirect = true;
  t.TypeMenu = menu;
  t.TypeTooltip = tooltip;
  t.StateAbove = above;
  return t;
}

// A window left to the window manager, told apart by its role or by being the page's.
TXWindowTraits Managed(const std::string& role, bool page = false) {
  TXWindowTraits t;
  t.Role = role;
  t.IsPage = page;
  return t;
}

// Being the page's window outweighs the role: "pop-up" gives Page with the flag and BrowserWindow
// without it. For menus the above state separates the context menu from a popup list, while a
// tooltip stays one either way.
TEST(WindowKind, EachWindowOfTheBrowserIsOneKind) {
  const TKindCase cases[] = {
      {"the page's window, whatever it carries", Managed("pop-up", true), TXWindowKind::Page},
      {"a select list or picker", Redirected(true, false, false), TXWindowKind::PopupList},
      {"the context menu", Redirected(true, false, true), TXWindowKind::ContextMenu},
      {"a tooltip", Redirected(false, true, false), TXWindowKind::Tooltip},
      {"a tooltip that asks to stay above", Redirected(false, true, true), TXWindowKind::Tooltip},
      // Bubbles: the fullscreen notice and datalist suggestions alike (notification type, above).
      {"a bubble above the page", Redirected(false, false, true), TXWindowKind::Interface},
      {"an override-redirect window of no known type", Redirected(false, false, false), TXWindowKind::Interface},
      {"a new tab's window", Managed("browser"), TXWindowKind::BrowserWindow},
      {"a popup's or app's window", Managed("pop-up"), TXWindowKind::BrowserWindow},
      {"a dialog without a role", Managed(""), TXWindowKind::Interface},
      {"a window of another role", Managed("bubble"), TXWindowKind::Interface},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyWindow(c.Traits), c.Expected) << c.Name;
  }
}

// Control characters in the title become spaces, so a page cannot break the line. The type loses
// its _NET_WM_WINDOW_TYPE_ prefix and is lowercased; one with another prefix is kept whole in
// lower case. In the long title the two-byte character takes bytes 120 and 121, and the cut falls
// after byte 119 so that no half character is logged.
TEST(WindowKind, TheLogLineNamesTheWindowOnOneShortLine) {
  const struct {
    std::string Title, Class, Type, Expected;
  } cases[] = {
      {"Open link?", "Chromium-browser", "_NET_WM_WINDOW_TYPE_DIALOG",
       "browser window held and closed: 'Open link?' (Chromium-browser), dialog, 300 x 200\n"},
      {"", "", "", "browser window held and closed: '' (no class), no type, 300 x 200\n"},
      {"two\nlines\tand\x7f", "c", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
       "browser window held and closed: 'two lines and ' (c), _kde_net_wm_window_type_override, 300 x 200\n"},
      // Cut before a character that would not fit whole.
      {std::string(119, 'a') + "\xc3\xa9" + "tail", "c", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
       "browser window held and closed: '" + std::string(119, 'a') + "...' (c), notification, 300 x 200\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeldWindowLogLine(c.Title, c.Class, c.Type, 300, 200), c.Expected) << c.Title;
  }
}

}  // namespace
}  // namespace lv
