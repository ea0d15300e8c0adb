#include "platform/cef/x11/window_kind.h"

#include <cctype>

namespace lv {

namespace {

// A title longer than this is cut: the line names the window, it does not carry its text.
constexpr size_t kMaxTitle = 120;
constexpr char kTypePrefix[] = "_NET_WM_WINDOW_TYPE_";

std::string OneLine(const std::string& AText, size_t AMax) {
  if (AText.size() <= AMax) {
    std::string line = AText;
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line;
  }
  // Cut where a character starts, never inside a UTF-8 sequence.
  size_t cut = AMax;
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80) --cut;
  return OneLine(AText.substr(0, cut), AMax) + "...";
}

}  // namespace

TXWindowKind ClassifyWindow(const TXWindowTraits& ATraits) {
  if (ATraits.IsPage) return TXWindowKind::Page;
  if (ATraits.OverrideRedirect) {
    if (ATraits.TypeTooltip) return TXWindowKind::Tooltip;
    // A select list and the context menu are both menus; only the context menu asks to stay above
    // everything. Every other override-redirect window of the browser's is interface: its bubbles
    // share the notification type whatever they show (measured, nothing tells the datalist's
    // suggestions from the full-screen notice), drawn for a compositor we do not have.
    if (ATraits.TypeMenu) return ATraits.StateAbove ? TXWindowKind::ContextMenu : TXWindowKind::PopupList;
    return TXWindowKind::Interface;
  }
  // A tab's or an app's or popup's window carries one of these roles; whatever else asks to map is
  // interface (a dialog).
  if (ATraits.Role == "browser" || ATraits.Role == "pop-up") return TXWindowKind::BrowserWindow;
  return TXWindowKind::Interface;
}

std::string HeldWindowLogLine(const std::string& ATitle, const std::string& AClass, const std::string& AType,
                              int AWidth, int AHeight) {
  std::string type;
  for (const char c : AType.rfind(kTypePrefix, 0) == 0 ? AType.substr(sizeof kTypePrefix - 1) : AType)
    type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "browser window held and closed: '" + OneLine(ATitle, kMaxTitle) + "' (" +
         (AClass.empty() ? std::string("no class") : OneLine(AClass, kMaxTitle)) + "), " +
         (type.empty() ? std::string("no type") : OneLine(type, kMaxTitle)) + ", " + std::to_string(AWidth) + " x " +
         std::to_string(AHeight) + "\n";
}

}  // namespace lv
