#include "platform/cef/real/input_commands.h"

#include <utility>

#include "platform/cef/units.h"
#include "platform/process/posix_basics.h"

namespace lv {

void TInputCommands::MouseClick(const TCefMouseEvent& event, TCefMouseButtonType button, bool mouseUp,
                                int clickCount) {
  Input([this, event, button, mouseUp, clickCount] {
    if (!mouseUp) FTargets.NoteClick(button, event.modifiers, SteadyNowMs());
    const TInputRoute route = FRouting.Popup().Click(event.x, event.y, button, mouseUp, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) FSession.MouseClick(event, button, mouseUp, clickCount);
  });
}

void TInputCommands::MouseMove(const TCefMouseEvent& event, bool mouseLeave) {
  Input([this, event, mouseLeave] {
    const TInputRoute route = FRouting.Popup().Move(event.x, event.y, mouseLeave, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) SendMouseMove(event, mouseLeave);
  });
}

void TInputCommands::MouseWheel(const TCefMouseEvent& event, int deltaX, int deltaY) {
  Input([this, event, deltaX, deltaY] {
    const TInputRoute route = FRouting.Popup().Wheel(event.x, event.y, deltaY, PopupInView());
    ApplyPointer(route.Pointer);
    if (route.ToProtocol) FSession.MouseWheel(event, deltaX, deltaY);
  });
}

void TInputCommands::Key(const TCefKeyEvent& event) {
  Input([this, event] {
    std::string text;
    if (event.kind == KEYEVENT_CHAR) {
      // A character event carries its character in windows_key_code when `character` is unset,
      // as the host's "KeyPress" and the window's character messages do.
      const char16_t unit = event.character ? event.character : static_cast<char16_t>(event.windows_key_code);
      auto joined = FRouting.Joiner().Push(unit);
      if (!joined) return;
      text = std::move(*joined);
    }
    FSession.Key(event, text);
  });
}

void TInputCommands::Focus(bool setFocus) {
  // The page has no X focus; emulated focus is what makes it (un)focused.
  FSession.SetFocusEmulation(setFocus);
}

void TInputCommands::ImeSetComposition(const std::string& text, const TCefRange& replacementRange,
                                       const TCefRange& selectionRange) {
  // The protocol takes no clause underlines: the page draws its own composition underline.
  FSession.ImeSetComposition(text, replacementRange, selectionRange);
}

void TInputCommands::ImeCommit(const std::string& text, const TCefRange& replacementRange) {
  FSession.ImeCommit(text, replacementRange);
}

void TInputCommands::ImeCancel() { FSession.ImeCancel(); }

void TInputCommands::SetCursorTracking(bool track) {
  if (!FRouting.SetCursorTracking(track)) return;
  // Away from the page again, so that no hover comes from the X pointer while nobody looks.
  if (!track && FRouting.Popup().PointerFree()) FPointer.ParkPointer();
}

void TInputCommands::Input(TInputRouting::TTask task) {
  if (auto now = FRouting.Admit(std::move(task))) (*now)();
}

void TInputCommands::ReleaseHeldInput() {
  while (auto task = FRouting.NextReleased())
    if (FRelay.Delivers()) (*task)();
}

void TInputCommands::ApplyPointer(const std::vector<TPointerAction>& actions) {
  for (const TPointerAction& action : actions) {
    switch (action.Kind) {
      case TPointerAction::TKind::Move: {
        const TCefPoint at = ViewToScreen(action.X, action.Y);
        FPointer.PointerMove(at.x, at.y);
        break;
      }
      case TPointerAction::TKind::Press:
        FPointer.PointerButton(action.Button, true);
        break;
      case TPointerAction::TKind::Release:
        FPointer.PointerButton(action.Button, false);
        break;
      case TPointerAction::TKind::Park:
        FPointer.ParkPointer();
        break;
    }
  }
}

void TInputCommands::SendMouseMove(const TCefMouseEvent& event, bool mouseLeave) {
  // The cursor is reported only while the X pointer lies in the browser's window. It is brought to
  // the point this move goes to, so its arrival (a real move the page sees) visits no other point.
  // The X server and the pipe reach the browser by different ways: later input waits until the
  // arrival is surely handled, so that no move or press overtakes it.
  if (!mouseLeave && FRouting.CursorTracking()) {
    const TCefPoint at = ViewToScreen(event.x, event.y);
    if (FPointer.BringPointerIn(at)) {
      // The browser answers a ping after the X events that reached it before: the arrival is
      // handled then. A browser too busy to answer gets the held input after a while all the same.
      const uint64_t serial = FRouting.HoldForArrival(event);
      const int limitMs = FPointer.Ping(static_cast<unsigned long>(serial)) ? kPointerArrivalLimitMs : 0;
      FAfter(limitMs, [this, serial] { PointerArrived(serial); });
    }
  }
  FSession.MouseMove(event, mouseLeave);
}

void TInputCommands::PointerArrived(uint64_t serial) {
  const auto event = FRouting.Arrived(serial);
  if (!event) return;
  // Once more after the arrival, before anything held: the browser then takes the page's cursor
  // from this move rather than from the arrival (measured: without it the first cursor was now
  // and then never reported).
  if (FRelay.Delivers()) FSession.MouseMove(*event, false);
  ReleaseHeldInput();
}

std::optional<TCefRect> TInputCommands::PopupInView() const { return FRelay.PopupInView(FPointer.MainWindowRect()); }

TCefPoint TInputCommands::ViewToScreen(int x, int y) const {
  const TCefRect main = FPointer.MainWindowRect();
  return {main.x + LogicalToDevice(x, FScale), main.y + LogicalToDevice(y, FScale)};
}

}  // namespace lv
