#pragma once
// What a window of the browser on our private display is, from the few properties that tell the
// cases apart. Kept free of Xlib so the rules can be checked without a display.
#include <string>

namespace lv {

enum class TXWindowKind {
  Page,           // the page's own window
  PopupList,      // a page popup the renderer draws: a select list, a colour or date picker
  ContextMenu,    // the browser's context menu: closed with a click outside it
  Tooltip,        // taken off the screen as it maps
  BrowserWindow,  // a new tab's or popup's window: its target is closed by the engine
  Interface,      // anything else of the browser's: a dialog, bubble, bar or menu no rule names
};

struct TXWindowTraits {
  bool IsPage = false;  // the first browser window, which we granted the map
  bool OverrideRedirect = false;
  bool TypeMenu = false;     // _NET_WM_WINDOW_TYPE_MENU
  bool TypeTooltip = false;  // _NET_WM_WINDOW_TYPE_TOOLTIP
  bool StateAbove = false;   // _NET_WM_STATE_ABOVE
  std::string Role;          // WM_WINDOW_ROLE
};

TXWindowKind ClassifyWindow(const TXWindowTraits& ATraits);

// The one line the engine log gets for a window the catch-all held and closed: its title, class,
// window type (the part after _NET_WM_WINDOW_TYPE_, lower case) and size. The title is the
// browser's and may carry a page's text, so the line is kept short and whole.
std::string HeldWindowLogLine(const std::string& ATitle, const std::string& AClass, const std::string& AType,
                              int AWidth, int AHeight);

}  // namespace lv
