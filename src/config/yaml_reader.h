#ifndef HOSTPREP_CONFIG_YAML_READER_H_
#define HOSTPREP_CONFIG_YAML_READER_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace hostprep {

enum class YamlKind { kScalar, kSequence, kMapping };

// One node of a parsed YAML document. An alias is not a node of its own: it is the very node
// its anchor names, shared wherever the alias appears. Texts and child lists are held by the
// document, which a node never outlives.
//
// Documents may hold hundreds of thousands of nodes, and every fresh page of memory that holds
// them is a page fault: a node holds views rather than containers of its own, its small fields
// come first and pack together, and the one view that its kind uses shares its place with the
// others (40 bytes a node).
class YamlNode {
 public:
  YamlKind kind = YamlKind::kScalar;
  // A scalar written without quotes or block indicator; only such scalars are resolved.
  bool plain = false;
  int line = 0;  // counted from 1: where the node begins
  // The tag written on the node, handles expanded ("tag:yaml.org,2002:str"); empty when none.
  std::string_view tag;

  // A scalar's text; empty for the other kinds.
  std::string_view value() const {
    return kind == YamlKind::kScalar ? std::string_view(static_cast<const char*>(data_), size_)
                                     : std::string_view();
  }
  // A sequence's items; empty for the other kinds.
  std::span<const YamlNode* const> items() const {
    if (kind != YamlKind::kSequence) return {};
    return {static_cast<const YamlNode* const*>(data_), size_};
  }
  // A mapping's keys and values, in order; empty for the other kinds.
  std::span<const std::pair<const YamlNode*, const YamlNode*>> entries() const {
    if (kind != YamlKind::kMapping) return {};
    return {static_cast<const std::pair<const YamlNode*, const YamlNode*>*>(data_), size_};
  }

  // Each sets what the matching reader above returns, for a node of that kind.
  void setValue(std::string_view value) { set(value.data(), value.size()); }
  void setItems(std::span<const YamlNode* const> items) { set(items.data(), items.size()); }
  void setEntries(std::span<const std::pair<const YamlNode*, const YamlNode*>> entries) {
    set(entries.data(), entries.size());
  }

 private:
  void set(const void* data, size_t size) {
    data_ = data;
    size_ = size;
  }

  const void* data_ = nullptr;
  size_t size_ = 0;
};

// Keeps the texts of a document's nodes in large blocks, one allocation per block rather than
// per text. What it hands out stays where it is for as long as the store lives, moves included.
class YamlTextStore {
 public:
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// The first document of a YAML text. Owns every node; nodes refer to each other by pointer.
class YamlDocument {
 public:
  // The top node, or nullptr when the document has no content: an empty text, only comments
  // and blank lines, a bare document marker, or a null scalar alone.
  const YamlNode* root() const { return root_; }

  // How many nodes were parsed (aliases not counted).
  size_t nodeCount() const { return nodes_.size(); }

 private:
  friend Result<YamlDocument> parseYamlDocument(std::string_view bytes);

  // A deque keeps every node where it was made, without an allocation of its own per node.
  std::deque<YamlNode> nodes_;
  YamlTextStore texts_;
  std::deque<std::vector<const YamlNode*>> item_lists_;
  std::deque<std::vector<std::pair<const YamlNode*, const YamlNode*>>> entry_lists_;
  const YamlNode* root_ = nullptr;
};

// Parses the first document of `bytes`; whatever follows it is not read. Errors begin with
// "yaml: ": "yaml: line N: <problem>" for a syntax error at a known place, "yaml: <problem>"
// otherwise, and "yaml: unknown problem parsing YAML content" when the parser names none.
Result<YamlDocument> parseYamlDocument(std::string_view bytes);

// The node's tag in short form as error messages show it: an explicit tag as written
// ("!!str", "!local"), otherwise "!!seq", "!!map", "!!str" for a quoted scalar and the
// resolved tag of a plain one.
std::string shortTag(const YamlNode& node);

// True for a scalar that reads as null: a plain empty, "~", "null", "Null" or "NULL", or one
// tagged !!null.
bool isNullNode(const YamlNode& node);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_YAML_READER_H_
