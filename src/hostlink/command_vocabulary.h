#pragma once
// The command documents a host sends on the command link, for both ends: the host kit builds them
// from here and lanternview reads them from here. The root element names the command (any ASCII
// case); its values sit in value elements, in root attributes ("KeyPress") or in the root's own
// text ("JavaScript"), named exactly as below.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "platform/xml/xml.h"

namespace lv {

class TCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Root element names.
inline constexpr std::string_view kMouseClickRoot = "MouseClick";
inline constexpr std::string_view kWindowSizeRoot = "WindowSize";
inline constexpr std::string_view kLoadWebUrlRoot = "LoadWEBURL";
inline constexpr std::string_view kKeyPressRoot = "KeyPress";
inline constexpr std::string_view kJavaScriptRoot = "JavaScript";
inline constexpr std::string_view kDestroyRoot = "Destroy";
inline constexpr std::string_view kMouseWheelRoot = "MouseWheel";

// Value element and attribute names.
inline constexpr std::string_view kMouseXElement = "MouseX";
inline constexpr std::string_view kMouseYElement = "MouseY";
inline constexpr std::string_view kMouseDeltaXElement = "MouseDeltaX";
inline constexpr std::string_view kMouseDeltaYElement = "MouseDeltaY";
inline constexpr std::string_view kWidthElement = "WndSzX";
inline constexpr std::string_view kHeightElement = "WndSzY";
inline constexpr std::string_view kUrlElement = "WEBURL";
inline constexpr std::string_view kHeadersElement = "HEADERS";
inline constexpr std::string_view kKeyTypeAttribute = "keyType";
inline constexpr std::string_view kSysCharAttribute = "sysChar";
inline constexpr std::string_view kKeyAttribute = "key";
inline constexpr std::string_view kModifiersAttribute = "modifiers";

enum class TKeyType { KeyDown, KeyUp, Char };

struct TMouseClickCommand {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TMouseClickCommand&, const TMouseClickCommand&) = default;
};
struct TWindowSizeCommand {
  int32_t Width = 0, Height = 0;
  friend bool operator==(const TWindowSizeCommand&, const TWindowSizeCommand&) = default;
};
struct TLoadWebUrlCommand {
  std::string Url;
  // Empty: the element is left out, which clears the headers just the same.
  std::string Headers;
  friend bool operator==(const TLoadWebUrlCommand&, const TLoadWebUrlCommand&) = default;
};
struct TKeyPressCommand {
  // None for a key-type word outside the table: lanternview then drops the command.
  std::optional<TKeyType> Type;
  int32_t Key = 0, Modifiers = 0;
  // None for a word other than TRUE or FALSE.
  std::optional<bool> SysChar = false;
  friend bool operator==(const TKeyPressCommand&, const TKeyPressCommand&) = default;
};
struct TJavaScriptCommand {
  std::string Code;
  friend bool operator==(const TJavaScriptCommand&, const TJavaScriptCommand&) = default;
};
struct TDestroyCommand {
  friend bool operator==(const TDestroyCommand&, const TDestroyCommand&) = default;
};
struct TMouseWheelCommand {
  int32_t X = 0, Y = 0, DeltaX = 0, DeltaY = 0;
  friend bool operator==(const TMouseWheelCommand&, const TMouseWheelCommand&) = default;
};

using TXmlCommand = std::variant<TMouseClickCommand, TWindowSizeCommand, TLoadWebUrlCommand, TKeyPressCommand,
                                 TJavaScriptCommand, TDestroyCommand, TMouseWheelCommand>;

// The document as UTF-8 text without an XML declaration. Text goes in so that the parser hands
// back exactly the same text; a control character XML 1.0 cannot carry throws
// std::invalid_argument, as does a key press without a key type.
std::string CommandDocument(const TXmlCommand& command);

// The command a document's root names, with all its values; none for a root no command has. A
// missing or malformed value throws TCommandError or TXmlError.
std::optional<TXmlCommand> ReadCommand(const TXmlElement& root);

// Value readers, shared with the tests.
std::optional<std::string> ReadValueElement(const TXmlElement& root, std::string_view name);
std::string ReadRequiredText(const TXmlElement& root, std::string_view name);
int32_t ReadInteger(const TXmlElement& root, std::string_view name);
int32_t ReadIntegerAttribute(const TXmlElement& root, std::string_view name);
std::string ReadRequiredAttribute(const TXmlElement& root, std::string_view name);

// The key-type words "KT_KEYDOWN", "KT_KEYUP" and "KT_CHAR", in any ASCII case; nothing else.
std::optional<TKeyType> KeyTypeFromName(std::string_view name);
std::string_view KeyTypeName(TKeyType type);

}  // namespace lv
