#include "host/commands.h"

#include "platform/text/markup.h"

namespace lv::host {
namespace {

std::string ValueElement(std::string_view AName, std::string_view AValue) {
  std::string out;
  out.append("<").append(AName).append(">");
  out.append(EscapeMarkup(AValue, TEscapeRules::XmlExact));
  out.append("</").append(AName).append(">");
  return out;
}

std::string ValueElement(std::string_view AName, int AValue) {
  return ValueElement(AName, std::to_string(AValue));
}

std::string_view KeyTypeName(TKeyType AType) {
  switch (AType) {
    case TKeyType::KeyDown: return "KT_KEYDOWN";
    case TKeyType::KeyUp: return "KT_KEYUP";
    case TKeyType::Char: return "KT_CHAR";
  }
  throw std::invalid_argument("unknown key type");
}

}  // namespace

std::string MouseClickCommand(int AX, int AY) {
  return "<MouseClick>" + ValueElement("MouseX", AX) + ValueElement("MouseY", AY) + "</MouseClick>";
}

std::string WindowSizeCommand(int AWidth, int AHeight) {
  return "<WindowSize>" + ValueElement("WndSzX", AWidth) + ValueElement("WndSzY", AHeight) +
         "</WindowSize>";
}

std::string LoadWebUrlCommand(std::string_view AUrl, std::string_view AHeaders) {
  std::string out = "<LoadWEBURL>" + ValueElement("WEBURL", AUrl);
  if (!AHeaders.empty()) out += ValueElement("HEADERS", AHeaders);
  return out + "</LoadWEBURL>";
}

std::string KeyPressCommand(TKeyType AType, int AKey, int AModifiers, bool ASysChar) {
  std::string out = "<KeyPress keyType=\"";
  out.append(KeyTypeName(AType));
  out.append("\" sysChar=\"").append(ASysChar ? "TRUE" : "FALSE");
  out.append("\" key=\"").append(std::to_string(AKey));
  out.append("\" modifiers=\"").append(std::to_string(AModifiers)).append("\"/>");
  return out;
}

std::string JavaScriptCommand(std::string_view ACode) {
  return "<JavaScript>" + EscapeMarkup(ACode, TEscapeRules::XmlExact) + "</JavaScript>";
}

std::string DestroyCommand() { return "<Destroy/>"; }

std::string MouseWheelCommand(int AX, int AY, int ADeltaX, int ADeltaY) {
  return "<MouseWheel>" + ValueElement("MouseX", AX) + ValueElement("MouseY", AY) +
         ValueElement("MouseDeltaX", ADeltaX) + ValueElement("MouseDeltaY", ADeltaY) + "</MouseWheel>";
}

}  // namespace lv::host
