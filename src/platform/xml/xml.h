#pragma once
// A small read-only XML DOM over libxml2 for command documents from the host: strict (a
// document that is not well-formed fails), and safe for untrusted text (no DTD, so no external
// or expanding entities, and no network access).
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lv {

class TXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TXmlElement {
 public:
  explicit TXmlElement(const void* node) : FNode(node) {}

  // The whole node name, a namespace prefix included ("p:MouseClick").
  std::string NodeName() const;
  // The first child element named exactly `name`.
  std::optional<TXmlElement> FirstChild(std::string_view name) const;
  std::optional<std::string> Attribute(std::string_view name) const;
  // The element's content as text: nothing, one text node or one CDATA section. Anything else
  // (a child element, a comment, several nodes) throws TXmlError.
  std::string OwnText() const;

 private:
  const void* FNode;
};

class TXmlDocument {
 public:
  // Parses UTF-8 text; the document's own encoding declaration is not consulted, because the
  // text was decoded before. Throws TXmlError.
  static TXmlDocument Parse(std::string_view utf8);

  TXmlElement Root() const;

 private:
  struct TFree {
    void operator()(void* doc) const;
  };
  std::unique_ptr<void, TFree> FDoc;
};

}  // namespace lv
