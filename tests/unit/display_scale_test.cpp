// The display's scale factor: the Xft.dpi resource first, the screen's physical DPI after it.
#include <gtest/gtest.h>

#include <string>

#include "platform/cef/x11/display_scale.h"

namespace lv {
namespace {

// Checks how a scale is worked out when 96 DPI counts as 1. The table passes resource text and the
// screen's width straight to ScaleFromDisplay, so those rows need no X server. The second test
// goes through UserDisplayScaleFactor and expects plain 1 when no display can be used.
TEST(DisplayScale, FollowsXftDpiThenThePhysicalDpi) {
  struct TCase {
    const char* Name;
    std::string Resources;
    int WidthPx, WidthMm;
    float Expected;
  };
  // Xft.dpi is divided by 96 unrounded, so 108 gives 1.125, within the bounds 0.5 and 4. The
  // physical DPI is WidthPx * 25.4 / WidthMm: 1280 px over 226 mm is 143.9 DPI, or 1.499, and the
  // exact 1.5 expected shows that this path rounds to a coarser step.
  const TCase cases[] = {
      {"Xft.dpi 144", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1280, 338, 1.5f},
      {"Xft.dpi wins over the screen", "Xft.dpi: 96\n", 1280, 169, 1.0f},
      {"Xft.dpi taken exactly", "Xft.dpi:\t120", 0, 0, 1.25f},
      {"Xft.dpi with a fraction", "Xft.dpi: 108.0\n", 0, 0, 1.125f},
      {"the last of repeated lines", "Xft.dpi: 144\nXft.dpi: 192\n", 0, 0, 2.0f},
      {"another resource's dpi is not it", "Xcursor.dpi: 192\n*dpi: 192\n", 0, 0, 1.0f},
      {"an unreadable Xft.dpi counts as none", "Xft.dpi: lots\n", 1280, 169, 2.0f},
      {"a zero Xft.dpi counts as none", "Xft.dpi: 0\n", 0, 0, 1.0f},
      {"a server started with -dpi 144", "", 1280, 226, 1.5f},
      {"a server started with -dpi 192", "", 1280, 169, 2.0f},
      {"a server's default 100 DPI is 1", "", 1280, 325, 1.0f},
      {"a 92 DPI monitor is 1, not smaller", "", 1920, 527, 1.0f},
      {"a 72 DPI screen is 1", "", 1024, 361, 1.0f},
      {"no millimetres: no physical DPI", "", 1280, 0, 1.0f},
      {"no display facts at all", "", 0, 0, 1.0f},
      {"bounded above", "Xft.dpi: 9600\n", 0, 0, 4.0f},
      {"bounded below", "Xft.dpi: 10\n", 0, 0, 0.5f},
  };
  for (const TCase& c : cases) EXPECT_FLOAT_EQ(ScaleFromDisplay(c.Resources, c.WidthPx, c.WidthMm), c.Expected) << c.Name;
}

TEST(DisplayScale, WithoutADisplayItIsOne) {
  EXPECT_EQ(UserDisplayScaleFactor(""), 1.0f);
  // A display name whose server does not exist.
  EXPECT_EQ(UserDisplayScaleFactor(":65530"), 1.0f);
}

}  // namespace
}  // namespace lv
