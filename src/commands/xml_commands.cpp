#include "commands/xml_commands.h"

#include <array>

#include "platform/text/int_conv.h"
#include "platform/text/markup.h"

namespace lv {
namespace {

using THandler = void (*)(ICommandTarget&, const TXmlElement&, bool&);

void DoMouseClick(ICommandTarget& target, const TXmlElement& root, bool&) {
  const int32_t x = ReadInteger(root, "MouseX");
  const int32_t y = ReadInteger(root, "MouseY");
  TCefMouseEvent event{x, y, EVENTFLAG_LEFT_MOUSE_BUTTON};
  target.Browser().SendMouseClickEvent(event, MBT_LEFT, false, 1);
  event.modifiers = 0;
  target.Browser().SendMouseClickEvent(event, MBT_LEFT, true, 1);
}

void DoWindowSize(ICommandTarget& target, const TXmlElement& root, bool&) {
  const int32_t width = ReadInteger(root, "WndSzX");
  const int32_t height = ReadInteger(root, "WndSzY");
  target.SetDrawSize(width, height);
  target.Browser().WasResized();
}

void DoLoadWebUrl(ICommandTarget& target, const TXmlElement& root, bool&) {
  const std::string url = ReadRequiredText(root, "WEBURL");
  const std::string headers = ReadValueElement(root, "HEADERS").value_or("");
  target.SetHeaders(headers);
  target.Browser().LoadURL(url);
}

void DoKeyPress(ICommandTarget& target, const TXmlElement& root, bool&) {
  TCefKeyEvent event{};
  const std::optional<TCefKeyEventType> kind = KeyTypeFromName(ReadRequiredAttribute(root, "keyType"));
  const std::string sysChar = ReadRequiredAttribute(root, "sysChar");
  event.is_system_key = EqualsIgnoringAsciiCase(sysChar, "FALSE") ? 0 : EqualsIgnoringAsciiCase(sysChar, "TRUE") ? 1 : -1;
  event.windows_key_code = ReadIntegerAttribute(root, "key");
  event.modifiers = static_cast<uint32_t>(ReadIntegerAttribute(root, "modifiers"));
  // An unknown key type names no event: the command is dropped.
  if (!kind) return;
  event.kind = *kind;
  target.Browser().SendKeyEvent(event);
}

void DoJavaScript(ICommandTarget& target, const TXmlElement& root, bool&) {
  const std::string code = root.OwnText();
  target.Browser().ExecuteJavaScript(code, "about:blank", 0);
}

void DoDestroy(ICommandTarget& target, const TXmlElement&, bool& terminate) {
  terminate = true;
  target.Quit();
}

void DoMouseWheel(ICommandTarget& target, const TXmlElement& root, bool&) {
  const int32_t x = ReadInteger(root, "MouseX");
  const int32_t y = ReadInteger(root, "MouseY");
  const int32_t deltaX = ReadInteger(root, "MouseDeltaX");
  const int32_t deltaY = ReadInteger(root, "MouseDeltaY");
  target.Browser().SendMouseWheelEvent(TCefMouseEvent{x, y, 0}, deltaX, deltaY);
}

struct TCommand {
  std::string_view Name;
  THandler Handler;
};

constexpr std::array<TCommand, 7> kCommands{{
    {"MouseClick", DoMouseClick},
    {"WindowSize", DoWindowSize},
    {"LoadWEBURL", DoLoadWebUrl},
    {"KeyPress", DoKeyPress},
    {"JavaScript", DoJavaScript},
    {"Destroy", DoDestroy},
    {"MouseWheel", DoMouseWheel},
}};

}  // namespace

void HandleXmlCommand(ICommandTarget& target, const TXmlDocument& document, bool& terminate) {
  const TXmlElement root = document.Root();
  const std::string name = root.NodeName();
  for (const TCommand& command : kCommands) {
    if (EqualsIgnoringAsciiCase(name, command.Name)) {
      command.Handler(target, root, terminate);
      return;
    }
  }
}

std::optional<std::string> ReadValueElement(const TXmlElement& root, std::string_view name) {
  const std::optional<TXmlElement> element = root.FirstChild(name);
  if (!element) return std::nullopt;
  std::string text = element->OwnText();
  if (text.empty()) return std::nullopt;
  return text;
}

std::string ReadRequiredText(const TXmlElement& root, std::string_view name) {
  std::optional<std::string> value = ReadValueElement(root, name);
  if (!value) throw TCommandError("missing value <" + std::string(name) + ">");
  return *value;
}

int32_t ReadInteger(const TXmlElement& root, std::string_view name) {
  const std::string text = ReadRequiredText(root, name);
  const std::optional<int32_t> value = TryStrToInt(text);
  if (!value) throw TCommandError("<" + std::string(name) + "> is not an integer: \"" + text + "\"");
  return *value;
}

std::string ReadRequiredAttribute(const TXmlElement& root, std::string_view name) {
  std::optional<std::string> value = root.Attribute(name);
  if (!value) throw TCommandError("missing attribute " + std::string(name));
  return *value;
}

int32_t ReadIntegerAttribute(const TXmlElement& root, std::string_view name) {
  const std::string text = ReadRequiredAttribute(root, name);
  const std::optional<int32_t> value = TryStrToInt(text);
  if (!value) throw TCommandError("attribute " + std::string(name) + " is not an integer: \"" + text + "\"");
  return *value;
}

std::optional<TCefKeyEventType> KeyTypeFromName(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, TCefKeyEventType>, 3> kKeyTypes{{
      {"KT_KEYUP", KEYEVENT_KEYUP},
      {"KT_KEYDOWN", KEYEVENT_KEYDOWN},
      {"KT_CHAR", KEYEVENT_CHAR},
  }};
  for (const auto& [typeName, kind] : kKeyTypes)
    if (EqualsIgnoringAsciiCase(name, typeName)) return kind;
  return std::nullopt;
}

std::string LoadUrlDocument(std::string_view url) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><LoadWEBURL><WEBURL>" + EscapeMarkup(url, TEscapeRules::Xml) + "</WEBURL></LoadWEBURL>";
}

}  // namespace lv
