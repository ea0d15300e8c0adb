#pragma once
// The scale factor of the display lanternview was started on (the user's, never the private one
// the engine renders on), so that a high-DPI desktop gets frames at its own scale.
#include <string_view>

namespace lv {

// The X resource Xft.dpi when the resources carry a positive one: the user's own choice, taken as
// it is. Else the screen's physical DPI, rounded to a quarter step and never below 1, since the
// millimetres a screen reports are approximate (an X server without a setting says 100 DPI).
// 96 DPI is 1. The result is bounded to 0.5 … 4: beyond that a page has no room to lay out.
float ScaleFromDisplay(std::string_view AResources, int AScreenWidthPx, int AScreenWidthMm);

// Opens ADisplayName (DISPLAY when null) for a moment and reads its resources and its default
// screen; 1 when there is no display name or the display cannot be opened.
float UserDisplayScaleFactor(const char* ADisplayName = nullptr);

}  // namespace lv
