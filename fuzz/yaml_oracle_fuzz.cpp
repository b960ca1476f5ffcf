// Any bytes as a configuration and as a status document, decoded twice: by the event decoder
// (decodeConfig, decodeConfigInit), which never builds the document, and by a plain decoder over
// libyaml's document API written here for this target alone. Both must give the same record, or
// the same error text. Scalar types are resolved by config/yaml_tags in both, so a fault there
// is not this target's to find; what it checks is everything the event stream adds: aliases
// replayed, values passed over, repeated keys, nulls, type errors and their order, lines, and
// which error wins.

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/quote.h"
#include "common/utf8.h"
#include "config/config.h"
#include "config/slots.h"
#include "config/status.h"
#include "config/yaml_tags.h"
#include "fuzz_check.h"

namespace hostprep::fuzz {
namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";
constexpr std::string_view kDefaultScalarTag = YAML_DEFAULT_SCALAR_TAG;
// The event reader refuses a collection that would open this many collections deep.
constexpr size_t kDepthLimit = 1000;
// The event reader's allowance for events replayed through aliases.
constexpr size_t kReplayAllowance = 1'000'000;

// Inputs the two decoders cannot be held to agree on, each for a reason of its own.
enum class Skip { kNone, kUtf16, kRepeatedAnchor, kAliasInsideItsNode };

// What the document API hides or refuses, found on a pass over the events up to the end of the
// first document or the first syntax error.
struct Prescan {
  Skip skip = Skip::kNone;
  bool deep = false;  // a collection opens kDepthLimit collections deep
};

Prescan prescan(const std::string& bytes) {
  Prescan result;
  // libyaml reads UTF-16 when the text starts with its byte-order mark; the tags written on
  // nodes are read back from the text below, which this target only reads as UTF-8.
  if (bytes.size() >= 2 &&
      ((bytes[0] == '\xFE' && bytes[1] == '\xFF') || (bytes[0] == '\xFF' && bytes[1] == '\xFE'))) {
    result.skip = Skip::kUtf16;
    return result;
  }
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) std::abort();
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
  std::set<std::string, std::less<>> anchors;
  std::vector<std::string> open;  // the anchor of each open collection, "" when none
  const auto anchored = [&](const yaml_char_t* anchor) {
    if (anchor == nullptr) return;
    // YAML lets a later anchor of the same name take over; the document API refuses it
    // ("found duplicate anchor").
    if (!anchors.emplace(reinterpret_cast<const char*>(anchor)).second) {
      result.skip = Skip::kRepeatedAnchor;
    }
  };
  for (bool more = true; more && result.skip == Skip::kNone && !result.deep;) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) break;
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        anchored(event.data.scalar.anchor);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const yaml_char_t* anchor = event.type == YAML_SEQUENCE_START_EVENT
                                        ? event.data.sequence_start.anchor
                                        : event.data.mapping_start.anchor;
        anchored(anchor);
        result.deep = open.size() >= kDepthLimit;
        open.emplace_back(anchor != nullptr ? reinterpret_cast<const char*>(anchor) : "");
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        open.pop_back();
        break;
      case YAML_ALIAS_EVENT: {
        // The document API resolves an alias inside the node its anchor names to that very
        // node, a cycle, with nothing left to tell where the alias stood; the event reader
        // knows an anchor only from the end of its node on.
        const std::string_view name = reinterpret_cast<const char*>(event.data.alias.anchor);
        for (const std::string& anchor : open) {
          if (anchor == name) result.skip = Skip::kAliasInsideItsNode;
        }
        break;
      }
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        more = false;
        break;
      default:
        break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return result;
}

// The first document of a text as libyaml's document API loads it.
class Document {
 public:
  explicit Document(const std::string& bytes) : bytes_(bytes) {
    if (yaml_parser_initialize(&parser_) == 0) std::abort();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
    loaded_ = yaml_parser_load(&parser_, &document_) != 0;
    // libyaml's marks count characters, after a UTF-8 byte-order mark; the text is UTF-8 up
    // to wherever libyaml stopped reading.
    size_t pos = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (pos <= bytes.size()) {
      offsets_.push_back(pos);
      char32_t code;
      const size_t length = decodeUtf8(std::string_view(bytes).substr(pos), code);
      pos += length == 0 ? 1 : length;
    }
  }
  ~Document() {
    if (loaded_) yaml_document_delete(&document_);
    yaml_parser_delete(&parser_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool loaded() const { return loaded_; }
  const yaml_parser_t& parser() const { return parser_; }
  yaml_document_t& document() { return document_; }
  yaml_node_t* node(int index) { return yaml_document_get_node(&document_, index); }
  int indexOf(const yaml_node_t* node) const {
    return static_cast<int>(node - document_.nodes.start) + 1;
  }

  // The byte where the character at a mark begins.
  size_t byteAt(const yaml_mark_t& mark) const {
    return mark.index < offsets_.size() ? offsets_[mark.index] : bytes_.size();
  }
  std::string_view text() const { return bytes_; }

 private:
  const std::string& bytes_;
  yaml_parser_t parser_;
  yaml_document_t document_;
  bool loaded_ = false;
  std::vector<size_t> offsets_;
};

// A node as the event decoder sees it.
struct Node {
  yaml_node_t* node;
  std::string tag;  // as written, handles expanded; "" when none
  bool plain = false;
  int line = 0;
  std::string_view value;
};

// Whether a tag stands among the properties written before a node's content.
bool hasTagProperty(std::string_view text, size_t begin, size_t end) {
  for (size_t pos = begin; pos < end && pos < text.size();) {
    const char c = text[pos];
    if (c == '!') return true;
    if (c == '&') {
      while (pos < end && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n' &&
             text[pos] != '\r') {
        ++pos;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos;
    } else if (c == '#') {
      while (pos < end && text[pos] != '\n' && text[pos] != '\r') ++pos;
    } else {
      return false;
    }
  }
  return false;
}

Node viewOf(Document& document, yaml_node_t* node) {
  Node view;
  view.node = node;
  view.tag = reinterpret_cast<const char*>(node->tag);
  view.line = static_cast<int>(node->start_mark.line) + 1;
  if (node->type != YAML_SCALAR_NODE) return view;
  view.plain = node->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  view.value = std::string_view(reinterpret_cast<const char*>(node->data.scalar.value),
                                node->data.scalar.length);
  // The loader gives a scalar with no tag, or with "!", the string tag, as if "!!str" had been
  // written. That matters only for a plain scalar, which is resolved when untagged; the text
  // shows whether a tag was written on it.
  if (view.plain && view.tag == kDefaultScalarTag &&
      !hasTagProperty(document.text(), document.byteAt(node->start_mark),
                      document.byteAt(node->end_mark))) {
    view.tag.clear();
  }
  return view;
}

std::string shortTagOf(const Node& node) {
  if (!node.tag.empty()) {
    if (node.tag.starts_with(kCorePrefix)) return "!!" + node.tag.substr(kCorePrefix.size());
    return node.tag;
  }
  if (node.plain) return std::string(shortTagName(resolvePlainScalar(node.value)));
  return "!!str";
}

bool isNull(const Node& node) {
  return node.node->type == YAML_SCALAR_NODE && shortTagOf(node) == "!!null";
}

double numberOf(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::string_view digits = text;
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) digits.remove_prefix(1);
  if (digits == ".inf" || digits == ".Inf" || digits == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (text.starts_with("0o") || text.starts_with("0x")) {
    const double base = text[1] == 'o' ? 8 : 16;
    double value = 0;
    for (char c : text.substr(2)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' ? c - 'a' : c - 'A') + 10;
      value = value * base + digit;
    }
    return value;
  }
  return std::strtod(std::string(text).c_str(), nullptr);
}

// The decoding rules over a loaded document: nodes in hand rather than events in a stream.
class TreeDecoder {
 public:
  explicit TreeDecoder(Document& document) : document_(document) {}

  using Field = std::function<void(std::string_view key, yaml_node_t* value)>;

  bool mapping(yaml_node_t* raw, std::string_view type_name, const Field& field) {
    if (raw == nullptr) return false;
    const Node node = viewOf(document_, raw);
    if (isNull(node)) return false;
    if (raw->type != YAML_MAPPING_NODE) {
      typeError(node, type_name);
      return false;
    }
    const size_t first_message = messages_.size();
    std::vector<std::string> repetitions;
    std::unordered_map<std::string, int> first_lines;
    for (yaml_node_pair_t* pair = raw->data.mapping.pairs.start; pair < raw->data.mapping.pairs.top;
         ++pair) {
      const Node key = viewOf(document_, document_.node(pair->key));
      std::string name;
      if (key.node->type == YAML_SCALAR_NODE) {
        name = key.value;
        const auto [first, inserted] = first_lines.emplace(name, key.line);
        if (!inserted) {
          repetitions.push_back("line " + std::to_string(key.line) + ": mapping key " +
                                quoteText(name) + " already defined at line " +
                                std::to_string(first->second));
        }
      }
      if (repetitions.empty()) field(name, document_.node(pair->value));
    }
    if (!repetitions.empty()) {
      messages_.resize(first_message);
      messages_.insert(messages_.end(), repetitions.begin(), repetitions.end());
    }
    return true;
  }

  void sequence(yaml_node_t* raw, std::string_view type_name,
                const std::function<void(yaml_node_t*)>& item) {
    if (raw == nullptr) return;
    const Node node = viewOf(document_, raw);
    if (isNull(node)) return;
    if (raw->type != YAML_SEQUENCE_NODE) {
      typeError(node, type_name);
      return;
    }
    for (yaml_node_item_t* each = raw->data.sequence.items.start;
         each < raw->data.sequence.items.top; ++each) {
      yaml_node_t* child = document_.node(*each);
      if (!isNull(viewOf(document_, child))) item(child);
    }
  }

  void text(yaml_node_t* raw, std::string& out) {
    const Node node = viewOf(document_, raw);
    if (isNull(node)) return;
    if (raw->type != YAML_SCALAR_NODE) {
      typeError(node, "text");
      return;
    }
    out = node.value;
  }

  void number(yaml_node_t* raw, double& out) {
    const Node node = viewOf(document_, raw);
    if (isNull(node)) return;
    const std::string tag = shortTagOf(node);
    const ScalarTag form = resolvePlainScalar(node.value);
    if (raw->type != YAML_SCALAR_NODE || (tag != "!!int" && tag != "!!float") ||
        (form != ScalarTag::kInt && form != ScalarTag::kFloat)) {
      typeError(node, "float");
      return;
    }
    out = numberOf(node.value);
  }

  void flag(yaml_node_t* raw, bool& out) {
    const Node node = viewOf(document_, raw);
    if (isNull(node)) return;
    const std::string tag = shortTagOf(node);
    std::optional<bool> word;
    if (raw->type == YAML_SCALAR_NODE) word = parseBoolWord(node.value);
    // true and false resolve as booleans unquoted and untagged; the other words never do.
    const bool core_word = resolvePlainScalar(node.value) == ScalarTag::kBool;
    if (!word || !(tag == "!!bool" || (tag == "!!str" && !core_word))) {
      typeError(node, "bool");
      return;
    }
    out = *word;
  }

  // One of `words`, exactly as written; its index goes to `out`.
  void word(yaml_node_t* raw, std::span<const std::string_view> words, std::size_t& out,
            std::string_view type_name) {
    const Node node = viewOf(document_, raw);
    if (isNull(node)) return;
    if (raw->type == YAML_SCALAR_NODE) {
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (node.value == words[i]) {
          out = i;
          return;
        }
      }
    }
    typeError(node, type_name);
  }

  void textList(yaml_node_t* raw, std::vector<std::string>& out) {
    sequence(raw, "list of text", [&](yaml_node_t* item) {
      if (item->type != YAML_SCALAR_NODE) {
        typeError(viewOf(document_, item), "text");
        return;
      }
      out.emplace_back(viewOf(document_, item).value);
    });
  }

  const std::vector<std::string>& messages() const { return messages_; }

 private:
  void typeError(const Node& node, std::string_view type_name) {
    std::string message = "line " + std::to_string(node.line) + ": cannot unmarshal ";
    message += shortTagOf(node);
    if (node.node->type == YAML_SCALAR_NODE) {
      const std::string_view shown = node.value.size() <= 10 ? node.value : node.value.substr(0, 7);
      message += " `" + std::string(shown) + (shown.size() < node.value.size() ? "..." : "") + "`";
    }
    message += " into ";
    message += type_name;
    messages_.push_back(std::move(message));
  }

  Document& document_;
  std::vector<std::string> messages_;
};

// How many events the document gives with every alias replayed, stopping past `limit`.
size_t expandedEvents(Document& document, int index, std::vector<size_t>& memo, size_t limit) {
  size_t& count = memo[static_cast<size_t>(index)];
  if (count != 0) return count;
  yaml_node_t* node = document.node(index);
  size_t total = 1;
  const auto add = [&](int child) {
    if (total <= limit) total += expandedEvents(document, child, memo, limit);
  };
  if (node->type == YAML_SEQUENCE_NODE) {
    ++total;
    for (yaml_node_item_t* item = node->data.sequence.items.start;
         item < node->data.sequence.items.top; ++item) {
      add(*item);
    }
  } else if (node->type == YAML_MAPPING_NODE) {
    ++total;
    for (yaml_node_pair_t* pair = node->data.mapping.pairs.start;
         pair < node->data.mapping.pairs.top; ++pair) {
      add(pair->key);
      add(pair->value);
    }
  }
  count = total;
  return count;
}

// The line of the first collection, in the order of the text, that opens deeper than the
// limit. Aliases do not count: the first time a node is met is where it stands.
std::optional<int> tooDeep(Document& document, int index, size_t depth, std::vector<bool>& seen) {
  if (seen[static_cast<size_t>(index)]) return std::nullopt;
  seen[static_cast<size_t>(index)] = true;
  yaml_node_t* node = document.node(index);
  if (node->type == YAML_SCALAR_NODE) return std::nullopt;
  if (depth > kDepthLimit) return static_cast<int>(node->start_mark.line) + 1;
  std::vector<int> children;
  if (node->type == YAML_SEQUENCE_NODE) {
    children.assign(node->data.sequence.items.start, node->data.sequence.items.top);
  } else {
    for (yaml_node_pair_t* pair = node->data.mapping.pairs.start;
         pair < node->data.mapping.pairs.top; ++pair) {
      children.push_back(pair->key);
      children.push_back(pair->value);
    }
  }
  for (int child : children) {
    if (auto line = tooDeep(document, child, depth + 1, seen)) return line;
  }
  return std::nullopt;
}

// What the document API's failure reads as in the event reader's words.
std::string loadError(const Document& document) {
  const yaml_parser_t& parser = document.parser();
  if (parser.problem == nullptr) return "yaml: unknown problem parsing YAML content";
  const std::string line = "yaml: line " + std::to_string(parser.problem_mark.line + 1) + ": ";
  if (parser.error == YAML_COMPOSER_ERROR) {
    // The only composer error left (repeated anchors are skipped): an alias to no anchor.
    check(std::string_view(parser.problem) == "found undefined alias", "composer error known",
          parser.problem);
    std::string_view rest = document.text().substr(document.byteAt(parser.problem_mark) + 1);
    size_t length = 0;
    while (length < rest.size() && ((rest[length] >= '0' && rest[length] <= '9') ||
                                    (rest[length] >= 'a' && rest[length] <= 'z') ||
                                    (rest[length] >= 'A' && rest[length] <= 'Z') ||
                                    rest[length] == '_' || rest[length] == '-')) {
      ++length;
    }
    return line + "alias *" + std::string(rest.substr(0, length)) +
           " refers to no anchor defined before it";
  }
  if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR) {
    return line + parser.problem;
  }
  return "yaml: " + std::string(parser.problem);
}

template <typename Record>
struct Outcome {
  std::optional<Record> record;
  std::string error;
  bool skipped = false;
};

// Loads the document and decodes it with `decode`, which fills the record from the top node
// (nullptr for an empty document).
template <typename Record>
Outcome<Record> decodeTree(const std::string& bytes, const Prescan& scan,
                           const std::function<void(TreeDecoder&, yaml_node_t*, Record&)>& decode) {
  Outcome<Record> outcome;
  Document document(bytes);
  if (!document.loaded()) {
    // The event reader stops at a collection nested too deep; libyaml's loader goes on, and may
    // fail further on, or for another reason.
    if (scan.deep) {
      outcome.skipped = true;
    } else {
      outcome.error = loadError(document);
    }
    return outcome;
  }
  yaml_node_t* root = yaml_document_get_root_node(&document.document());
  if (root != nullptr) {
    const int top = document.indexOf(root);
    const size_t nodes =
        static_cast<size_t>(document.document().nodes.top - document.document().nodes.start);
    // Past its allowance the event reader stands nulls in for replays and fails; when that
    // happens depends on which values the records read, so such documents are left out.
    std::vector<size_t> memo(nodes + 1);
    if (expandedEvents(document, top, memo, kReplayAllowance) > kReplayAllowance) {
      outcome.skipped = true;
      return outcome;
    }
    std::vector<bool> seen(nodes + 1);
    if (auto line = tooDeep(document, top, 1, seen)) {
      outcome.error = "yaml: line " + std::to_string(*line) + ": nested deeper than " +
                      std::to_string(kDepthLimit) + " levels";
      return outcome;
    }
  }
  Record record;
  TreeDecoder decoder(document);
  decode(decoder, root, record);
  if (decoder.messages().empty()) {
    outcome.record = std::move(record);
    return outcome;
  }
  outcome.error = "yaml: unmarshal errors:";
  for (const std::string& message : decoder.messages()) outcome.error += "\n  " + message;
  return outcome;
}

// Which lists there are, and where each stands in the record, is the registry's: a list added
// there is decoded here as well. What this decoder models is how a list is read.
bool isListSection(std::string_view section) {
  return std::any_of(std::begin(kSlots), std::end(kSlots),
                     [&](const Slot& slot) { return slot.section == section; });
}

// The list under `section`'s `key`, or nullptr for a key that holds none.
const ConfigList* configList(std::string_view section, std::string_view key) {
  for (const Slot& slot : kSlots) {
    if (slot.section == section && slot.key == key && slot.list.kind() != ListKind::kNone) {
      return &slot.list;
    }
  }
  return nullptr;
}

void decodeConfigTree(TreeDecoder& decoder, yaml_node_t* root, Config& config) {
  decoder.mapping(root, "config", [&](std::string_view section, yaml_node_t* value) {
    if (section == "variant") {
      decoder.text(value, config.Variant);
    } else if (section == "version") {
      decoder.number(value, config.Version);
    } else if (section == kImageModeKey) {
      std::size_t word = static_cast<std::size_t>(config.ImageMode);
      decoder.word(value, kImageModeWords, word, "image_mode (refuse, layer or upgrade)");
      config.ImageMode = static_cast<ImageModePolicy>(word);
    } else if (isListSection(section)) {
      decoder.mapping(value, "section " + std::string(section),
                      [&](std::string_view key, yaml_node_t* list) {
                        const ConfigList* target = configList(section, key);
                        if (target == nullptr) return;
                        if (target->kind() == ListKind::kPairs) {
                          decoder.sequence(list, "list of overrides", [&](yaml_node_t* item) {
                            OverridePair pair;
                            const bool decoded = decoder.mapping(
                                item, "override", [&](std::string_view name, yaml_node_t* text) {
                                  if (name == "from") decoder.text(text, pair.From);
                                  if (name == "to") decoder.text(text, pair.To);
                                });
                            if (decoded) target->pairs.fill(config).push_back(pair);
                          });
                        } else {
                          decoder.textList(list, target->names.fill(config));
                        }
                      });
    }
  });
}

// The reboot's part of the ledger: the need, present once one of its fields is given, and the
// reboot as it was asked for, likewise.
void decodeRebootTree(TreeDecoder& decoder, yaml_node_t* value, StatusLedger& ledger) {
  auto need = [&]() -> RebootNeedRecord& {
    if (!ledger.RebootNeed) ledger.RebootNeed.emplace();
    return *ledger.RebootNeed;
  };
  auto asked = [&]() -> RebootAskedRecord& {
    if (!ledger.RebootAsked) ledger.RebootAsked.emplace();
    return *ledger.RebootAsked;
  };
  decoder.mapping(value, "ledger reboot", [&](std::string_view key, yaml_node_t* field) {
    if (key == "needed") decoder.flag(field, need().Needed);
    if (key == "slot") decoder.text(field, need().Slot);
    if (key == "reason") decoder.text(field, need().Reason);
    if (key == "boot_id") decoder.text(field, asked().BootId);
    if (key == "asked_at") decoder.text(field, asked().AskedAt);
    if (key == "deployment") decoder.text(field, asked().Deployment);
    if (key == "attempts") {
      double count = 0;
      decoder.number(field, count);
      asked().Attempts = attemptCount(count);
    }
    if (key == "stopped_asking") decoder.flag(field, asked().StoppedAsking);
    if (key == "confirmed_in") decoder.text(field, asked().ConfirmedIn);
  });
}

// The ledger after the flags: per slot with a list, under its section and key, the items it
// covered; an entry present but null covers nothing.
void decodeLedgerTree(TreeDecoder& decoder, yaml_node_t* value, StatusLedger& ledger) {
  decoder.mapping(value, "section ledger", [&](std::string_view part, yaml_node_t* covered) {
    if (part == "reboot") {
      decodeRebootTree(decoder, covered, ledger);
      return;
    }
    if (part != "covered") return;
    decoder.mapping(covered, "ledger covered", [&](std::string_view section, yaml_node_t* keys) {
      decoder.mapping(
          keys, "ledger section " + std::string(section),
          [&](std::string_view key, yaml_node_t* list) {
            const Slot* slot = nullptr;
            for (const Slot& row : kSlots) {
              if (row.section == section && row.key == key) slot = &row;
            }
            if (slot == nullptr || slot->list.kind() == ListKind::kNone) return;
            SlotCoverage& items = ledger.Covered[std::string(slot->status_key)];
            if (slot->list.kind() == ListKind::kPairs) {
              decoder.sequence(list, "ledger list of overrides", [&](yaml_node_t* item) {
                OverridePair pair;
                const bool decoded = decoder.mapping(item, "ledger override",
                                                     [&](std::string_view name, yaml_node_t* text) {
                                                       if (name == "from")
                                                         decoder.text(text, pair.From);
                                                       if (name == "to")
                                                         decoder.text(text, pair.To);
                                                     });
                if (decoded) items.Pairs.push_back(pair);
              });
            } else {
              decoder.textList(list, items.Names);
            }
          });
    });
  });
}

void decodeStatusTree(TreeDecoder& decoder, yaml_node_t* root, ConfigInit& record) {
  decoder.mapping(root, "status", [&](std::string_view section, yaml_node_t* value) {
    if (section == "ledger") {
      decodeLedgerTree(decoder, value, record.Ledger);
      return;
    }
    bool known = false;
    for (const StatusFlag& flag : kStatusFlags) known = known || flag.section == section;
    if (!known) return;
    decoder.mapping(value, "section " + std::string(section),
                    [&](std::string_view key, yaml_node_t* field) {
                      if (section == "system" && key == "deployed_at") {
                        decoder.text(field, record.System.DeployedAt);
                        return;
                      }
                      for (const StatusFlag& flag : kStatusFlags) {
                        if (flag.section == section && flag.field == key) {
                          decoder.flag(field, flag.flag(record));
                        }
                      }
                    });
  });
}

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string listText(const std::vector<std::string>& list) {
  std::string text = "[";
  for (const std::string& item : list) text += quoteText(item) + ",";
  return text + "]";
}

std::string configText(const Config& c) {
  std::string text = "variant " + quoteText(c.Variant) + " version " + std::to_string(c.Version) +
                     " image_mode " + std::string(kImageModeWords[static_cast<int>(c.ImageMode)]);
  // Every list of the registry, so that a list added there is compared as well.
  for (const Slot& slot : kSlots) {
    if (slot.list.kind() == ListKind::kNone) continue;
    const SlotItems items = itemsOf(slot, c);
    text += " " + std::string(slot.section) + "." + std::string(slot.key) + " [";
    for (const std::string& name : items.names) text += quoteText(name) + ",";
    for (const OverridePair& pair : items.pairs) {
      text += quoteText(pair.From) + "->" + quoteText(pair.To) + ",";
    }
    text += "]";
  }
  return text;
}

// The text shows every field, the version only to six places.
bool sameConfig(const Config& a, const Config& b) {
  return sameNumber(a.Version, b.Version) && configText(a) == configText(b);
}

std::string statusText(ConfigInit record) {
  std::string text = "deployed_at " + quoteText(record.System.DeployedAt);
  for (const StatusFlag& flag : kStatusFlags) {
    text += " " + std::string(flag.key) + "=" + (flag.flag(record) ? "true" : "false");
  }
  for (const auto& [key, items] : record.Ledger.Covered) {
    text += " ledger " + key + " " + listText(items.Names) + " [";
    for (const OverridePair& pair : items.Pairs) {
      text += quoteText(pair.From) + "->" + quoteText(pair.To) + ",";
    }
    text += "]";
  }
  if (const auto& need = record.Ledger.RebootNeed) {
    text += std::string(" need ") + (need->Needed ? "true " : "false ") + quoteText(need->Slot) +
            " " + quoteText(need->Reason);
  }
  if (const auto& asked = record.Ledger.RebootAsked) {
    text += " asked " + quoteText(asked->BootId) + " " + quoteText(asked->AskedAt) + " " +
            quoteText(asked->Deployment) + " " + std::to_string(asked->Attempts) +
            (asked->StoppedAsking ? " stopped " : " asking ") + quoteText(asked->ConfirmedIn);
  }
  return text;
}

template <typename Record>
void compare(const Result<Record>& events, const Outcome<Record>& tree,
             const std::function<bool(const Record&, const Record&)>& same,
             const std::function<std::string(const Record&)>& show, std::string_view what) {
  if (tree.skipped) return;
  const std::string event_side = events.ok() ? "record " + show(*events) : events.error().text;
  const std::string tree_side = tree.record ? "record " + show(*tree.record) : tree.error;
  const std::string detail =
      std::string(what) + "\nevent decoder: " + event_side + "\ndocument decoder: " + tree_side;
  check(events.ok() == tree.record.has_value(), "both decoders succeed or both fail", detail);
  if (events.ok()) {
    check(same(*events, *tree.record), "both decoders give the same record", detail);
  } else {
    check(events.error().text == tree.error, "both decoders give the same error", detail);
  }
}

}  // namespace
}  // namespace hostprep::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hostprep;
  using namespace hostprep::fuzz;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Prescan scan = prescan(bytes);
  if (scan.skip != Skip::kNone) return 0;

  fuzz::compare<Config>(decodeConfig(bytes), decodeTree<Config>(bytes, scan, decodeConfigTree),
                        sameConfig, configText, "as a configuration");
  fuzz::compare<ConfigInit>(
      decodeConfigInit(bytes), decodeTree<ConfigInit>(bytes, scan, decodeStatusTree),
      [](const ConfigInit& a, const ConfigInit& b) { return statusText(a) == statusText(b); },
      statusText, "as a status document");
  return 0;
}
