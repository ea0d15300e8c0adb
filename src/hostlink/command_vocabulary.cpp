/*
 * Builds command documents from TXmlCommand values and reads parsed roots back into them.
 * CommandDocument visits the variant with TBuild, which assembles the text from the small append
 * helpers; ReadCommand looks the root name up in kReaders and hands the element to that row's
 * reader. Both directions share the name constants and kKeyTypes, so a name changed there changes
 * for the builder and the reader together. A root nobody knows gives none, while a missing or
 * malformed value throws out of the reader. Nothing here keeps state between calls.
 */
#include "hostlink/command_vocabulary.h"

#include <array>
#include <utility>

#include "platform/text/int_conv.h"
#include "platform/text/markup.h"

namespace lv {
namespace {

// The text is escaped but the name goes in as it is, so names must be free of markup characters,
// as the constants in the header are.
void AppendValue(std::string& out, std::string_view name, std::string_view text) {
  out.append("<").append(name).append(">");
  out.append(EscapeMarkup(text, TEscapeRules::XmlExact));
  out.append("</").append(name).append(">");
}

void AppendValue(std::string& out, std::string_view name, int32_t value) {
  AppendValue(out, name, std::to_string(value));
}

void AppendAttribute(std::string& out, std::string_view name, std::string_view text) {
  // The leading space separates this attribute from the element name or the attribute before it.
  // Quotes delimit the value, hence the attribute form of the escaping rules.
  out.append(" ").append(name).append("=\"").append(EscapeMarkup(text, TEscapeRules::XmlExactAttribute)).append("\"");
}

// Content is inserted unescaped because it usually holds finished child elements. A caller that
// passes plain text must escape it first, as the JavaScript overload does.
std::string Element(std::string_view root, const std::string& content) {
  return std::string("<").append(root).append(">").append(content).append("</").append(root).append(">");
}

// One overload per alternative of TXmlCommand: std::visit does not compile if an alternative has
// none. For example, a click at 3, 4 becomes
// <MouseClick><MouseX>3</MouseX><MouseY>4</MouseY></MouseClick>.
struct TBuild {
  std::string operator()(const TMouseClickCommand& c) const {
    std::string values;
    AppendValue(values, kMouseXElement, c.X);
    AppendValue(values, kMouseYElement, c.Y);
    return Element(kMouseClickRoot, values);
  }
  std::string operator()(const TWindowSizeCommand& c) const {
    std::string values;
    AppendValue(values, kWidthElement, c.Width);
    AppendValue(values, kHeightElement, c.Height);
    return Element(kWindowSizeRoot, values);
  }
  std::string operator()(const TLoadWebUrlCommand& c) const {
    std::string values;
    AppendValue(values, kUrlElement, c.Url);
    if (!c.Headers.empty()) AppendValue(values, kHeadersElement, c.Headers);
    return Element(kLoadWebUrlRoot, values);
  }
  std::string operator()(const TKeyPressCommand& c) const {
    // Must come before the dereferences below, since reading an empty optional is undefined. A
    // default-constructed command fails here on its type alone, because SysChar starts out as
    // false.
    if (!c.Type || !c.SysChar) throw std::invalid_argument("a key press needs a key type and a sysChar");
    std::string out = std::string("<").append(kKeyPressRoot);
    AppendAttribute(out, kKeyTypeAttribute, KeyTypeName(*c.Type));
    AppendAttribute(out, kSysCharAttribute, *c.SysChar ? "TRUE" : "FALSE");
    AppendAttribute(out, kKeyAttribute, std::to_string(c.Key));
    AppendAttribute(out, kModifiersAttribute, std::to_string(c.Modifiers));
    return out + "/>";
  }
  std::string operator()(const TJavaScriptCommand& c) const {
    return Element(kJavaScriptRoot, EscapeMarkup(c.Code, TEscapeRules::XmlExact));
  }
  std::string operator()(const TDestroyCommand&) const { return std::string("<").append(kDestroyRoot).append("/>"); }
  std::string operator()(const TMouseWheelCommand& c) const {
    std::string values;
    AppendValue(values, kMouseXElement, c.X);
    AppendValue(values, kMouseYElement, c.Y);
    AppendValue(values, kMouseDeltaXElement, c.DeltaX);
    AppendValue(values, kMouseDeltaYElement, c.DeltaY);
    return Element(kMouseWheelRoot, values);
  }
};

// Each reader reads every value before it returns, so a malformed one fails the whole command.
TXmlCommand ReadMouseClick(const TXmlElement& root) {
  const int32_t x = ReadInteger(root, kMouseXElement);
  return TMouseClickCommand{x, ReadInteger(root, kMouseYElement)};
}

TXmlCommand ReadWindowSize(const TXmlElement& root) {
  const int32_t width = ReadInteger(root, kWidthElement);
  return TWindowSizeCommand{width, ReadInteger(root, kHeightElement)};
}

TXmlCommand ReadLoadWebUrl(const TXmlElement& root) {
  std::string url = ReadRequiredText(root, kUrlElement);
  // ReadValueElement gives none for an absent and for an empty element, so both end up as empty
  // Headers, which is also the value the builder leaves out.
  return TLoadWebUrlCommand{std::move(url), ReadValueElement(root, kHeadersElement).value_or("")};
}

std::optional<bool> SysCharFromWord(std::string_view word) {
  if (EqualsIgnoringAsciiCase(word, "FALSE")) return false;
  if (EqualsIgnoringAsciiCase(word, "TRUE")) return true;
  return std::nullopt;
}

TXmlCommand ReadKeyPress(const TXmlElement& root) {
  TKeyPressCommand command;
  // A missing attribute throws, but an unknown word only leaves Type or SysChar empty:
  // keyType="KT_OTHER" still returns a command. Whoever takes the command must test both optionals
  // before using them.
  command.Type = KeyTypeFromName(ReadRequiredAttribute(root, kKeyTypeAttribute));
  command.SysChar = SysCharFromWord(ReadRequiredAttribute(root, kSysCharAttribute));
  command.Key = ReadIntegerAttribute(root, kKeyAttribute);
  command.Modifiers = ReadIntegerAttribute(root, kModifiersAttribute);
  return command;
}

// No emptiness check here, unlike ReadRequiredText: a root without text gives a command with empty
// Code.
TXmlCommand ReadJavaScript(const TXmlElement& root) { return TJavaScriptCommand{root.OwnText()}; }

TXmlCommand ReadDestroy(const TXmlElement&) { return TDestroyCommand{}; }

TXmlCommand ReadMouseWheel(const TXmlElement& root) {
  TMouseWheelCommand command;
  command.X = ReadInteger(root, kMouseXElement);
  command.Y = ReadInteger(root, kMouseYElement);
  command.DeltaX = ReadInteger(root, kMouseDeltaXElement);
  command.DeltaY = ReadInteger(root, kMouseDeltaYElement);
  return command;
}

// A new command needs a row here as well as a TBuild overload; the compiler does not notice a
// missing row. Keep the array size equal to the number of rows, since a surplus entry would hold
// an empty name and a null function pointer.
constexpr std::array<std::pair<std::string_view, TXmlCommand (*)(const TXmlElement&)>, 7> kReaders{{
    {kMouseClickRoot, ReadMouseClick},
    {kWindowSizeRoot, ReadWindowSize},
    {kLoadWebUrlRoot, ReadLoadWebUrl},
    {kKeyPressRoot, ReadKeyPress},
    {kJavaScriptRoot, ReadJavaScript},
    {kDestroyRoot, ReadDestroy},
    {kMouseWheelRoot, ReadMouseWheel},
}};

// Searched by word when reading and by value when building, so each word and each enumerator may
// stand here only once.
constexpr std::array<std::pair<std::string_view, TKeyType>, 3> kKeyTypes{{
    {"KT_KEYUP", TKeyType::KeyUp},
    {"KT_KEYDOWN", TKeyType::KeyDown},
    {"KT_CHAR", TKeyType::Char},
}};

}  // namespace

std::string CommandDocument(const TXmlCommand& command) { return std::visit(TBuild{}, command); }

std::optional<TXmlCommand> ReadCommand(const TXmlElement& root) {
  const std::string name = root.NodeName();
  for (const auto& [rootName, read] : kReaders) {
    if (EqualsIgnoringAsciiCase(name, rootName)) return read(root);
  }
  return std::nullopt;
}

std::optional<std::string> ReadValueElement(const TXmlElement& root, std::string_view name) {
  const std::optional<TXmlElement> element = root.FirstChild(name);
  if (!element) return std::nullopt;
  std::string text = element->OwnText();
  // Empty text counts as absent, so ReadRequiredText reports <WEBURL></WEBURL> as a missing value,
  // and ReadInteger never tries to convert an empty string.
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
  // Only an absent attribute is an error here; there is no test for empty text as there is for
  // value elements.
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

std::optional<TKeyType> KeyTypeFromName(std::string_view name) {
  for (const auto& [typeName, type] : kKeyTypes)
    if (EqualsIgnoringAsciiCase(name, typeName)) return type;
  return std::nullopt;
}

// The view points at a string literal in the table, so it stays valid for the whole run.
std::string_view KeyTypeName(TKeyType type) {
  for (const auto& [typeName, entry] : kKeyTypes)
    if (entry == type) return typeName;
  // Reached only by a value cast from outside the enumeration, as the table covers all three
  // enumerators.
  throw std::invalid_argument("unknown key type");
}

}  // namespace lv
