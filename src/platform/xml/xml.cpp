/*
 * Parses a command document into a libxml2 tree and offers read-only access to its elements. Parse
 * builds the tree, refuses it if it has a DTD or no root, and returns the document object that
 * owns it. Root and FirstChild then hand out elements that are bare pointers into that tree, so an
 * element must not be used after its document is gone. Strings are copied out and may outlive
 * both.
 */
#include "platform/xml/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace lv {
namespace {

const xmlNode* AsNode(const void* node) { return static_cast<const xmlNode*>(node); }

// libxml2 uses null for absent text, which std::string must not be built from.
std::string Text(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

bool NameIs(const xmlNode* node, std::string_view name) {
  return node->name && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// Rejects what a command document never needs and an attacker would: any DTD, and so any
// entity declaration (external entities, billion-laughs expansion).
void CheckSafe(const xmlDoc* doc) {
  if (doc->intSubset || doc->extSubset) throw TXmlError("document type declarations are not accepted");
  for (const xmlNode* node = doc->children; node; node = node->next)
    if (node->type == XML_DTD_NODE || node->type == XML_ENTITY_DECL)
      throw TXmlError("document type declarations are not accepted");
}

}  // namespace

std::string TXmlElement::NodeName() const {
  const xmlNode* node = AsNode(FNode);
  std::string name = Text(node->name);
  if (node->ns && node->ns->prefix) name = Text(node->ns->prefix) + ":" + name;
  return name;
}

std::optional<TXmlElement> TXmlElement::FirstChild(std::string_view name) const {
  // Only children without a namespace match. A default xmlns on the parent also sets ns on its
  // plain children, so they are passed over even though NodeName shows no prefix for them.
  for (const xmlNode* child = AsNode(FNode)->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE && !child->ns && NameIs(child, name)) return TXmlElement(child);
  return std::nullopt;
}

std::optional<std::string> TXmlElement::Attribute(std::string_view name) const {
  for (const xmlAttr* attr = AsNode(FNode)->properties; attr; attr = attr->next) {
    if (attr->ns || !attr->name || std::string_view(reinterpret_cast<const char*>(attr->name)) != name) continue;
    std::string value;
    // libxml2 keeps a value as a list of child nodes, so the parts are joined. An attribute that
    // is present but empty gives an empty string, while a missing one gives nullopt.
    for (const xmlNode* part = attr->children; part; part = part->next) value += Text(part->content);
    return value;
  }
  return std::nullopt;
}

std::string TXmlElement::OwnText() const {
  const xmlNode* first = AsNode(FNode)->children;
  if (!first) return {};
  // A comment splits the text: "a<!-- -->b" makes three nodes and throws, so a caller does not get
  // just the "a".
  if (first->next || (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE))
    throw TXmlError("element <" + NodeName() + "> holds more than one text");
  return Text(first->content);
}

void TXmlDocument::TFree::operator()(void* doc) const { xmlFreeDoc(static_cast<xmlDoc*>(doc)); }

TXmlDocument TXmlDocument::Parse(std::string_view utf8) {
  // xmlReadMemory takes the length as an int, so a larger size would not survive the cast below.
  if (utf8.size() > static_cast<size_t>(INT32_MAX)) throw TXmlError("document too large");
  // No NOENT (entities stay unexpanded), no DTDLOAD, no network; no messages on stderr.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDoc* doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", options);
  if (!doc) {
    const xmlError* error = xmlGetLastError();
    std::string why = error && error->message ? error->message : "";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw TXmlError("malformed XML" + (why.empty() ? "" : ": " + why));
  }
  TXmlDocument result;
  // The result owns the tree before the checks run, so a throw from them still frees it.
  result.FDoc.reset(doc);
  CheckSafe(doc);
  if (!xmlDocGetRootElement(doc)) throw TXmlError("document without a root element");
  return result;
}

TXmlElement TXmlDocument::Root() const { return TXmlElement(xmlDocGetRootElement(static_cast<xmlDoc*>(FDoc.get()))); }

}  // namespace lv
