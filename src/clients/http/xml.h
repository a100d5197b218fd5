#pragma once
// Reading XML answers (EC2, S3, Blob storage) without pugixml in the header.
//
// Elements are matched by local name: a prefix ("ec2:item") and the
// namespace are ignored, since emulators answer in other namespaces than AWS.
// A missing element reads as an empty node, and an empty node's text is
// empty, so absent values read as empty without checks at every step.
//
//   auto doc = XmlDocument::Parse(body);
//   for (const XmlNode& item : doc->Root().Items("regionInfo"))
//     names.push_back(item.Text("regionName"));

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.h"

namespace pugi {
struct xml_node_struct;
class xml_document;
}  // namespace pugi

namespace dravik::clients::httpc {

// How deep Find (and a caller's own walk of the elements) descends. Answers
// nest a few levels; the cap only keeps a hostile document from exhausting
// the stack.
inline constexpr int kMaxDescent = 64;

class XmlNode {
 public:
  XmlNode() = default;

  explicit operator bool() const { return node_ != nullptr; }
  // The local name (after any "prefix:").
  std::string Name() const;

  // The first child element with this local name (empty node when none).
  XmlNode Child(std::string_view name) const;
  // Every child element with this local name, in document order.
  std::vector<XmlNode> Children(std::string_view name) const;
  // Every child element, in document order.
  std::vector<XmlNode> Elements() const;
  // The "item" children of the child element `set`: EC2's list shape
  // (<instancesSet><item>...</item></instancesSet>).
  std::vector<XmlNode> Items(std::string_view set) const;
  // Follows child names separated by '/': Path("a/b/c").
  XmlNode Path(std::string_view path) const;
  // The first descendant element with this local name, depth first.
  XmlNode Find(std::string_view name) const;

  // The element's text as sent (escapes decoded, white space kept).
  std::string Text() const;
  // Text of Child(name).
  std::string Text(std::string_view name) const;
  // Child(name) holds "true".
  bool Bool(std::string_view name) const;
  // Child(name) as a decimal integer; 0 when absent or not a number.
  long long Int(std::string_view name) const;

 private:
  friend class XmlDocument;
  explicit XmlNode(pugi::xml_node_struct* n) : node_(n) {}
  pugi::xml_node_struct* node_ = nullptr;
};

// A parsed document. Nodes stay valid while a copy of the document lives.
class XmlDocument {
 public:
  // Fails with "malformed XML answer" (the text itself is never quoted), and
  // with "malformed XML answer: elements nested deeper than 512" for a
  // document whose elements nest deeper than json::kMaxDepth.
  static Result<XmlDocument> Parse(std::string_view text);
  // The document element.
  XmlNode Root() const;

 private:
  std::shared_ptr<pugi::xml_document> doc_;
};

}  // namespace dravik::clients::httpc
