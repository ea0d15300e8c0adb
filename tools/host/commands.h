#pragma once
// Builders of the command documents that a host sends on the command link. Each returns the
// document as UTF-8 text; THostServer::SendCommand converts it to the link's encoding. Text values
// come back out of lanternview's parser exactly; a control character XML 1.0 cannot carry throws
// std::invalid_argument.
#include <stdexcept>
#include <string>
#include <string_view>

namespace lv::host {

// "KT_KEYDOWN", "KT_KEYUP", "KT_CHAR".
enum class TKeyType { KeyDown, KeyUp, Char };

std::string MouseClickCommand(int AX, int AY);
std::string WindowSizeCommand(int AWidth, int AHeight);
// An empty AHeaders leaves "HEADERS" out, which clears the headers just the same.
std::string LoadWebUrlCommand(std::string_view AUrl, std::string_view AHeaders = {});
std::string KeyPressCommand(TKeyType AType, int AKey, int AModifiers = 0, bool ASysChar = false);
std::string JavaScriptCommand(std::string_view ACode);
std::string DestroyCommand();
std::string MouseWheelCommand(int AX, int AY, int ADeltaX, int ADeltaY);

}  // namespace lv::host
