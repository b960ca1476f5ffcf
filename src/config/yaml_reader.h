#ifndef HOSTPREP_CONFIG_YAML_READER_H_
#define HOSTPREP_CONFIG_YAML_READER_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace hostprep {

enum class YamlKind { kScalar, kSequence, kMapping };

// One node of a parsed YAML document. An alias is not a node of its own: it is the very node
// its anchor names, shared wherever the alias appears.
// Documents may hold hundreds of thousands of nodes, so the small fields come first and pack
// together.
struct YamlNode {
  YamlKind kind = YamlKind::kScalar;
  // A scalar written without quotes or block indicator; only such scalars are resolved.
  bool plain = false;
  int line = 0;  // counted from 1: where the node begins
  // The tag written on the node, handles expanded ("tag:yaml.org,2002:str"); empty when none.
  std::string tag;
  std::string value;                                                 // scalars only
  std::vector<const YamlNode*> items;                                // sequences only
  std::vector<std::pair<const YamlNode*, const YamlNode*>> entries;  // mappings only, in order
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
