#pragma once
// The host's XML command set: the root element names the command, its values sit in value
// elements, in root attributes ("KeyPress") or in the root's own text ("JavaScript").
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/cef/chromium.h"
#include "platform/xml/xml.h"

namespace lv {

class TCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the commands act on: the main window.
class ICommandTarget {
 public:
  virtual ~ICommandTarget() = default;
  virtual TChromium& Browser() = 0;
  // The drawing surface stops following the window and takes this size, width first.
  virtual void SetDrawSize(int32_t width, int32_t height) = 0;
  virtual void SetHeaders(const std::string& headers) = 0;
  // Ends the message loop; the program leaves as it does whenever the loop ends.
  virtual void Quit() = 0;
};

// Runs the command the document names; an unknown root is ignored. A missing or malformed value
// throws TCommandError or TXmlError before the command has any effect.
void HandleXmlCommand(ICommandTarget& target, const TXmlDocument& document, bool& terminate);

// Value readers, shared with the tests.
std::optional<std::string> ReadValueElement(const TXmlElement& root, std::string_view name);
std::string ReadRequiredText(const TXmlElement& root, std::string_view name);
int32_t ReadInteger(const TXmlElement& root, std::string_view name);
int32_t ReadIntegerAttribute(const TXmlElement& root, std::string_view name);
std::string ReadRequiredAttribute(const TXmlElement& root, std::string_view name);

// The key-type table; nothing outside its three entries.
std::optional<TCefKeyEventType> KeyTypeFromName(std::string_view name);

// The document the URL box runs for its text.
std::string LoadUrlDocument(std::string_view url);

}  // namespace lv
