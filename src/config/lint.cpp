#include "config/lint.h"

#include <initializer_list>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/quote.h"
#include "config/config.h"
#include "config/yaml_reader.h"

namespace hostprep {
namespace {

constexpr std::string_view kEmptyText = "the configuration is empty: no task has anything to do";
constexpr std::string_view kSecondDocumentText =
    "a second document begins here; a run reads only the first";

// Where a node was read: its own line, and the line of the alias that replayed it (0 when it
// was read from the text itself).
struct Place {
  int line = 0;
  int alias = 0;
};

// Where a node shows to someone reading the collection at `within`. An alias written among that
// collection's own items or keys is where the node stands, so its line is the one to name. Inside
// a collection that an alias replays, every node shares that alias, and the line worth naming is
// the one in the anchored node, with the alias beside it.
Place locate(Place node, Place within) {
  if (node.alias != 0 && within.alias == 0) return {node.alias, 0};
  return node;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

std::string collectionKind(const YamlEvent& node) {
  return node.kind == YamlEventKind::kSequenceStart ? "a sequence" : "a mapping";
}

class Linter {
 public:
  explicit Linter(std::string_view bytes) : reader_(bytes) {}

  Result<std::vector<LintFinding>> run() {
    Place top_place;
    const YamlEvent& top = next(top_place);
    if (top.kind == YamlEventKind::kMappingStart) {
      topMapping(top_place);
    } else if (!endsCollection(top) && !isNullNode(top)) {
      passOver(top);
    }
    if (Status status = reader_.finish(); !status) return status.error();
    if (int line = reader_.nextDocumentLine(); line != 0) {
      add({line}, 0, std::string(kSecondDocumentText));
    }
    // A document that the reader refuses does no task either way, and the reader's error says
    // more than "empty" would.
    if (!has_item_ && !refused_) {
      findings_.insert(findings_.begin(), LintFinding{{}, std::string(kEmptyText)});
    }
    return std::move(findings_);
  }

 private:
  const YamlEvent& next(Place& place) {
    const YamlEvent& node = reader_.next();
    place = {node.line, reader_.aliasLine()};
    return node;
  }

  // Passes over the value of the key just read.
  void skipValue() { reader_.skip(reader_.next()); }

  // Passes over a node of a type that the reader refuses where it stands.
  void passOver(const YamlEvent& node) {
    refused_ = true;
    reader_.skip(node);
  }

  // Reads the next node where the reader takes a collection of `kind`, or null; false, with the
  // node passed over, for anything else.
  bool open(YamlEventKind kind, Place& place) {
    const YamlEvent& value = next(place);
    if (value.kind == kind) return true;
    if (!isNullNode(value)) passOver(value);
    return false;
  }

  // Reads the next key of the mapping at `within`; false at its end. A key that is not a
  // scalar is reported with `context` ("unknown section", "unknown key in rpm_packages") and
  // passed over with its value, so that the caller only sees named keys.
  bool nextKey(Place within, const std::string& context, std::string& name, Place& where) {
    for (;;) {
      Place key_place;
      const YamlEvent& key = next(key_place);
      if (endsCollection(key)) return false;
      where = locate(key_place, within);
      if (key.kind == YamlEventKind::kScalar) {
        name = key.value;
        return true;
      }
      std::string kind = collectionKind(key);
      reader_.skip(key);
      add({where.line}, where.alias, concat({context, ": the key is ", kind, ", not a name"}));
      skipValue();
    }
  }

  void topMapping(Place top) {
    std::string name;
    Place where;
    while (nextKey(top, "unknown section", name, where)) {
      if (name == kVariantKey || name == kVersionKey || name == kImageModeKey) {
        skipValue();
      } else if (isConfigSection(name)) {
        section(name);
      } else {
        add({where.line}, where.alias, "unknown section " + quoteText(name));
        skipValue();
      }
    }
  }

  void section(const std::string& section) {
    Place place;
    if (!open(YamlEventKind::kMappingStart, place)) return;
    std::string key;
    Place where;
    while (nextKey(place, "unknown key in " + section, key, where)) {
      ListKind kind = configListKind(section, key);
      if (kind == ListKind::kPairs) {
        overrides(concat({section, ".", key}));
      } else if (kind == ListKind::kNames) {
        textList(concat({section, ".", key}));
      } else {
        add({where.line}, where.alias, "unknown key " + quoteText(key) + " in " + section);
        skipValue();
      }
    }
  }

  void textList(const std::string& list_name) {
    Place list;
    if (!open(YamlEventKind::kSequenceStart, list)) return;
    std::unordered_map<std::string, int> first_lines;
    for (;;) {
      Place item_place;
      const YamlEvent& item = next(item_place);
      if (endsCollection(item)) break;
      if (item.kind != YamlEventKind::kScalar) {
        passOver(item);
        continue;
      }
      if (isNullNode(item)) continue;
      has_item_ = true;
      Place where = locate(item_place, list);
      auto [first, inserted] = first_lines.emplace(item.value, where.line);
      if (!inserted) {
        add({first->second, where.line}, where.alias,
            quoteText(item.value) + " is listed twice in " + list_name);
      }
    }
  }

  void overrides(const std::string& list_name) {
    Place list;
    if (!open(YamlEventKind::kSequenceStart, list)) return;
    std::map<std::pair<std::string, std::string>, int> first_lines;
    for (;;) {
      Place entry;
      const YamlEvent& item = next(entry);
      if (endsCollection(item)) break;
      if (isNullNode(item)) continue;
      if (item.kind != YamlEventKind::kMappingStart) {
        passOver(item);
        continue;
      }
      has_item_ = true;
      std::string from;
      std::string to;
      // An entry whose names are not text fails the reader; it is compared with no other.
      bool comparable = true;
      std::string key;
      Place where;
      while (nextKey(entry, "unknown key in " + list_name, key, where)) {
        if (key == kOverrideFromKey) {
          comparable = textValue(from) && comparable;
        } else if (key == kOverrideToKey) {
          comparable = textValue(to) && comparable;
        } else {
          add({where.line}, where.alias, "unknown key " + quoteText(key) + " in " + list_name);
          skipValue();
        }
      }
      if (!comparable) continue;
      where = locate(entry, list);
      std::string shown = quoteText(from) + " to " + quoteText(to);
      auto [first, inserted] = first_lines.emplace(std::pair(from, to), where.line);
      if (!inserted) {
        add({first->second, where.line}, where.alias,
            concat({shown, " is listed twice in ", list_name}));
      }
    }
  }

  // Takes a scalar value as the reader would; false for a collection, which it refuses. A null
  // leaves `out` as it is, as it does in the reader.
  bool textValue(std::string& out) {
    Place place;
    const YamlEvent& value = next(place);
    if (value.kind != YamlEventKind::kScalar) {
      passOver(value);
      return false;
    }
    if (!isNullNode(value)) out = value.value;
    return true;
  }

  // Adds "line N: MESSAGE" or "lines N and M: MESSAGE" (one line when both are the same), with
  // ", through the alias at line A" when an alias replayed what it names.
  void add(std::vector<int> lines, int alias, const std::string& message) {
    if (lines.size() == 2 && lines[0] == lines[1]) lines.pop_back();
    std::string text = lines.size() == 1 ? "line " + std::to_string(lines[0])
                                         : "lines " + std::to_string(lines[0]) + " and " +
                                               std::to_string(lines[1]);
    text += ": " + message;
    if (alias != 0) {
      text += ", through the alias at line " + std::to_string(alias);
      lines.push_back(alias);
    }
    findings_.push_back(LintFinding{std::move(lines), std::move(text)});
  }

  YamlReader reader_;
  std::vector<LintFinding> findings_;
  bool has_item_ = false;  // some list holds an item that the reader takes
  bool refused_ = false;   // some node has a type that the reader refuses
};

}  // namespace

Result<std::vector<LintFinding>> lintConfig(const std::string& bytes) {
  Linter linter(bytes);
  return linter.run();
}

std::vector<LintFinding> lintStatus(const std::string& bytes) {
  YamlReader reader(bytes);
  if (!reader.finish()) return {};
  const int line = reader.nextDocumentLine();
  if (line == 0) return {};
  return {LintFinding{{line},
                      "line " + std::to_string(line) + ": " + std::string(kSecondDocumentText)}};
}

}  // namespace hostprep
