/*
 * Turns plain arguments into command documents: each builder fills the matching vocabulary struct
 * and lets CommandDocument write the text, so the document format is kept in one place. The
 * builders hold no state and send nothing.
 */
#include "host/commands.h"

#include "hostlink/command_vocabulary.h"

namespace lv::host {

std::string MouseClickCommand(int AX, int AY) { return CommandDocument(TMouseClickCommand{AX, AY}); }

std::string WindowSizeCommand(int AWidth, int AHeight) {
  return CommandDocument(TWindowSizeCommand{AWidth, AHeight});
}

// The views are copied into strings, so the caller's text need not outlive the call.
std::string LoadWebUrlCommand(std::string_view AUrl, std::string_view AHeaders) {
  return CommandDocument(TLoadWebUrlCommand{std::string(AUrl), std::string(AHeaders)});
}

// Any type other than KeyDown and KeyUp is sent as Char, so a value added to the kit's enum needs
// its own case here.
std::string KeyPressCommand(TKeyType AType, int AKey, int AModifiers, bool ASysChar) {
  // The kit has its own enum so that its installed headers need nothing from src/.
  const lv::TKeyType type = AType == TKeyType::KeyDown ? lv::TKeyType::KeyDown
                            : AType == TKeyType::KeyUp ? lv::TKeyType::KeyUp
                                                       : lv::TKeyType::Char;
  return CommandDocument(TKeyPressCommand{type, AKey, AModifiers, ASysChar});
}

std::string JavaScriptCommand(std::string_view ACode) { return CommandDocument(TJavaScriptCommand{std::string(ACode)}); }

std::string DestroyCommand() { return CommandDocument(TDestroyCommand{}); }

std::string MouseWheelCommand(int AX, int AY, int ADeltaX, int ADeltaY) {
  return CommandDocument(TMouseWheelCommand{AX, AY, ADeltaX, ADeltaY});
}

}  // namespace lv::host
