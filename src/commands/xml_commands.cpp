#include "commands/xml_commands.h"

#include "platform/text/markup.h"

namespace lv {
namespace {

TCefKeyEventType EngineKeyType(TKeyType type) {
  switch (type) {
    case TKeyType::KeyDown:
      return KEYEVENT_KEYDOWN;
    case TKeyType::KeyUp:
      return KEYEVENT_KEYUP;
    case TKeyType::Char:
      return KEYEVENT_CHAR;
  }
  return KEYEVENT_KEYDOWN;
}

// One overload per command; every value was read before any of them runs.
struct TRun {
  ICommandTarget& Target;
  bool& Terminate;

  void operator()(const TMouseClickCommand& c) const {
    // Unconverted at any scale: hosts address the page in its own (logical) pixels.
    TCefMouseEvent event{c.X, c.Y, EVENTFLAG_LEFT_MOUSE_BUTTON};
    Target.Browser().SendMouseClickEvent(event, MBT_LEFT, false, 1);
    event.modifiers = 0;
    Target.Browser().SendMouseClickEvent(event, MBT_LEFT, true, 1);
  }
  void operator()(const TWindowSizeCommand& c) const {
    Target.SetDrawSize(c.Width, c.Height);
    Target.Browser().WasResized();
  }
  void operator()(const TLoadWebUrlCommand& c) const {
    Target.SetHeaders(c.Headers);
    Target.Browser().LoadURL(c.Url);
  }
  void operator()(const TKeyPressCommand& c) const {
    // An unknown key type names no event: the command is dropped.
    if (!c.Type) return;
    TCefKeyEvent event{};
    event.kind = EngineKeyType(*c.Type);
    event.is_system_key = c.SysChar ? (*c.SysChar ? 1 : 0) : -1;
    event.windows_key_code = c.Key;
    event.modifiers = static_cast<uint32_t>(c.Modifiers);
    Target.Browser().SendKeyEvent(event);
  }
  void operator()(const TJavaScriptCommand& c) const { Target.Browser().ExecuteJavaScript(c.Code, "about:blank", 0); }
  void operator()(const TDestroyCommand&) const {
    Terminate = true;
    Target.Quit();
  }
  void operator()(const TMouseWheelCommand& c) const {
    Target.Browser().SendMouseWheelEvent(TCefMouseEvent{c.X, c.Y, 0}, c.DeltaX, c.DeltaY);
  }
};

}  // namespace

void HandleXmlCommand(ICommandTarget& target, const TXmlDocument& document, bool& terminate) {
  const std::optional<TXmlCommand> command = ReadCommand(document.Root());
  if (command) std::visit(TRun{target, terminate}, *command);
}

std::string LoadUrlDocument(std::string_view url) {
  // Plain XML escaping, not the host kit's exact form, which refuses control characters: whatever
  // text the box holds is loaded, never an error.
  std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?><";
  document.append(kLoadWebUrlRoot).append("><").append(kUrlElement).append(">");
  document.append(EscapeMarkup(url, TEscapeRules::Xml));
  document.append("</").append(kUrlElement).append("></").append(kLoadWebUrlRoot).append(">");
  return document;
}

}  // namespace lv
