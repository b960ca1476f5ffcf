#include "config/yaml_reader.h"

#include <yaml.h>

#include <cstring>
#include <map>

#include "config/yaml_tags.h"

namespace hostprep {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// libyaml's scanner spends time in proportion to the nesting depth on every token, so a text
// of nothing but brackets takes quadratic time. No document of ours nests beyond a handful of
// levels; this bound stops such a text while it is still cheap.
constexpr size_t kMaxDepth = 1000;

class ParserHandle {
 public:
  ParserHandle() : ok_(yaml_parser_initialize(&parser_) != 0) {}
  ~ParserHandle() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  ParserHandle(const ParserHandle&) = delete;
  ParserHandle& operator=(const ParserHandle&) = delete;

  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
  bool ok_;
};

class EventHandle {
 public:
  EventHandle() = default;
  ~EventHandle() {
    if (filled_) yaml_event_delete(&event_);
  }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;

  bool next(yaml_parser_t* parser) {
    filled_ = yaml_parser_parse(parser, &event_) != 0;
    return filled_;
  }
  const yaml_event_t& operator*() const { return event_; }

 private:
  yaml_event_t event_;
  bool filled_ = false;
};

Error unknownProblem() { return Error{"yaml: unknown problem parsing YAML content"}; }

// libyaml counts lines from 0; the message counts from 1, so the line shown is the one that
// holds the mark libyaml reports (problem_mark.line + 1). For some problems, such as a missing
// ':', that mark is on the line after the offending text, where libyaml noticed it.
Error syntaxError(const yaml_parser_t& parser) {
  if (parser.problem == nullptr) return unknownProblem();
  std::string problem = parser.problem;
  if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR) {
    return Error{"yaml: line " + std::to_string(parser.problem_mark.line + 1) + ": " + problem};
  }
  return Error{"yaml: " + problem};
}

std::string text(const yaml_char_t* chars) {
  return chars == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(chars));
}

// Where a document keeps its nodes, texts and child lists while they are built.
struct YamlDocumentParts {
  std::deque<YamlNode>& nodes;
  YamlTextStore& texts;
  std::deque<std::vector<const YamlNode*>>& item_lists;
  std::deque<std::vector<std::pair<const YamlNode*, const YamlNode*>>>& entry_lists;
};

// Builds the node tree from the parser's events. Collections are kept on an explicit stack,
// so a deeply nested document cannot exhaust the call stack.
class TreeBuilder {
 public:
  explicit TreeBuilder(const YamlDocumentParts& parts) : parts_(parts) {}

  YamlNode* begin(YamlKind kind, const yaml_char_t* tag, const yaml_mark_t& mark) {
    YamlNode* node = &parts_.nodes.emplace_back();
    node->kind = kind;
    node->tag = parts_.texts.keep(text(tag));
    node->line = static_cast<int>(mark.line) + 1;
    return node;
  }

  // False when the collection would nest deeper than kMaxDepth.
  bool open(YamlNode* node, const yaml_char_t* anchor) {
    if (open_.size() >= kMaxDepth) return false;
    const size_t first = node->kind == YamlKind::kSequence ? items_.size() : entries_.size();
    open_.push_back(Frame{node, text(anchor), nullptr, first});
    return true;
  }

  // Ends the innermost collection and places it in its parent.
  void close() {
    Frame frame = std::move(open_.back());
    open_.pop_back();
    // The children of the open collections wait on shared stacks, the innermost collection's on
    // top; a finished list is copied off once at its final size, so that no list grows by steps
    // that leave their old room behind.
    if (frame.node->kind == YamlKind::kSequence) {
      const auto first = items_.begin() + static_cast<std::ptrdiff_t>(frame.first);
      frame.node->setItems(parts_.item_lists.emplace_back(first, items_.end()));
      items_.erase(first, items_.end());
    } else {
      const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(frame.first);
      frame.node->setEntries(parts_.entry_lists.emplace_back(first, entries_.end()));
      entries_.erase(first, entries_.end());
    }
    complete(frame.node, frame.anchor);
  }

  // A finished node: its anchor names it from now on (so an alias inside the node it anchors
  // is unknown, and no cycle can form), and it takes its place in its parent.
  void complete(const YamlNode* node, const std::string& anchor) {
    if (!anchor.empty()) anchors_[anchor] = node;
    place(node);
  }

  // The node an alias refers to, or nullptr when no finished node carries that anchor.
  const YamlNode* alias(const std::string& anchor) const {
    auto found = anchors_.find(anchor);
    return found == anchors_.end() ? nullptr : found->second;
  }

  void place(const YamlNode* node) {
    if (open_.empty()) {
      root_ = node;
      return;
    }
    Frame& parent = open_.back();
    if (parent.node->kind == YamlKind::kSequence) {
      items_.push_back(node);
    } else if (parent.key == nullptr) {
      parent.key = node;
    } else {
      entries_.emplace_back(parent.key, node);
      parent.key = nullptr;
    }
  }

  const YamlNode* root() const { return root_; }

 private:
  struct Frame {
    YamlNode* node;
    std::string anchor;
    const YamlNode* key;  // a mapping's key still waiting for its value
    size_t first;         // where its children begin on the stack of its kind
  };

  YamlDocumentParts parts_;
  std::vector<Frame> open_;
  std::vector<const YamlNode*> items_;                                // of open sequences
  std::vector<std::pair<const YamlNode*, const YamlNode*>> entries_;  // of open mappings
  std::map<std::string, const YamlNode*> anchors_;
  const YamlNode* root_ = nullptr;
};

// Texts up to this size share blocks; a longer one gets a block of its own.
constexpr size_t kTextBlockSize = size_t{64} * 1024;

}  // namespace

std::string_view YamlTextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kTextBlockSize / 4) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    std::memcpy(blocks_.back().get(), text.data(), text.size());
    return {blocks_.back().get(), text.size()};
  }
  if (text.size() > left_) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlockSize));
    next_ = blocks_.back().get();
    left_ = kTextBlockSize;
  }
  std::memcpy(next_, text.data(), text.size());
  std::string_view kept(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return kept;
}

Result<YamlDocument> parseYamlDocument(std::string_view bytes) {
  ParserHandle parser;
  if (!parser.ok()) return unknownProblem();
  static const unsigned char kEmpty[] = "";
  const unsigned char* input =
      bytes.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(bytes.data());
  yaml_parser_set_input_string(parser.get(), input, bytes.size());

  YamlDocument document;
  TreeBuilder builder(
      {document.nodes_, document.texts_, document.item_lists_, document.entry_lists_});
  for (bool done = false; !done;) {
    EventHandle event;
    if (!event.next(parser.get())) return syntaxError(*parser.get());
    const yaml_event_t& e = *event;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        YamlNode* node = builder.begin(YamlKind::kScalar, e.data.scalar.tag, e.start_mark);
        node->plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node->setValue(document.texts_.keep(std::string_view(
            reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length)));
        builder.complete(node, text(e.data.scalar.anchor));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
        YamlNode* node =
            sequence ? builder.begin(YamlKind::kSequence, e.data.sequence_start.tag, e.start_mark)
                     : builder.begin(YamlKind::kMapping, e.data.mapping_start.tag, e.start_mark);
        if (!builder.open(node,
                          sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor)) {
          return Error{"yaml: line " + std::to_string(e.start_mark.line + 1) +
                       ": nested deeper than " + std::to_string(kMaxDepth) + " levels"};
        }
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        builder.close();
        break;
      case YAML_ALIAS_EVENT: {
        std::string anchor = text(e.data.alias.anchor);
        const YamlNode* target = builder.alias(anchor);
        if (target == nullptr) {
          return Error{"yaml: line " + std::to_string(e.start_mark.line + 1) + ": alias *" +
                       anchor + " refers to no anchor defined before it"};
        }
        builder.place(target);
        break;
      }
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        // Only the first document counts; the rest of the text is not even parsed.
        done = true;
        break;
      default:
        break;
    }
  }
  const YamlNode* root = builder.root();
  document.root_ = root != nullptr && isNullNode(*root) ? nullptr : root;
  return document;
}

std::string shortTag(const YamlNode& node) {
  // "!" alone is the non-specific tag: it only stops a plain scalar from being resolved.
  if (!node.tag.empty() && node.tag != "!") {
    if (node.tag.starts_with(kCoreTagPrefix)) {
      return "!!" + std::string(node.tag.substr(kCoreTagPrefix.size()));
    }
    return std::string(node.tag);
  }
  switch (node.kind) {
    case YamlKind::kSequence:
      return "!!seq";
    case YamlKind::kMapping:
      return "!!map";
    case YamlKind::kScalar:
      break;
  }
  if (node.plain && node.tag.empty())
    return std::string(shortTagName(resolvePlainScalar(node.value())));
  return "!!str";
}

bool isNullNode(const YamlNode& node) {
  if (node.kind != YamlKind::kScalar) return false;
  // Asked of every list item, twice: an untagged scalar is judged without spelling out its tag.
  if (node.tag.empty()) return node.plain && resolvePlainScalar(node.value()) == ScalarTag::kNull;
  return shortTag(node) == "!!null";
}

}  // namespace hostprep
