#pragma once
// What lanternview does for each command of the host's XML command set (command_vocabulary.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "hostlink/command_vocabulary.h"
#include "platform/cef/chromium.h"
#include "platform/xml/xml.h"

namespace lv {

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

// The document the URL box runs for its text.
std::string LoadUrlDocument(std::string_view url);

}  // namespace lv
