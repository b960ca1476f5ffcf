#include "config/config.h"

#include <algorithm>

#include "config/slots.h"
#include "config/yaml_decoder.h"

namespace hostprep {
namespace {

// The key of a list's lines in Config::Lines: "section.key", and ".from" or ".to" after it for
// the two sides of an override.
std::string listName(std::string_view section, std::string_view key, std::string_view side = {}) {
  std::string name(section);
  name.append(".").append(key);
  if (!side.empty()) name.append(".").append(side);
  return name;
}

std::vector<int>& linesOf(Config& config, const std::string& list) {
  auto found = config.Lines.find(list);
  if (found == config.Lines.end()) found = config.Lines.emplace(list, 0).first;
  return found->second;
}

void decodeOverride(YamlDecoder& decoder, std::vector<OverridePair>& out,
                    std::vector<int>& from_lines, std::vector<int>& to_lines) {
  OverridePair pair;
  int from_line = 0;
  int to_line = 0;
  bool decoded = decoder.mapping("override", [&](std::string_view key) {
    if (key == kOverrideFromKey) {
      decoder.text(pair.From, &from_line);
    } else if (key == kOverrideToKey) {
      decoder.text(pair.To, &to_line);
    }
  });
  if (!decoded) return;
  out.push_back(std::move(pair));
  from_lines.push_back(from_line);
  to_lines.push_back(to_line);
}

// The registry's sections, keys and lists, read at compile time.
constexpr auto kSections = slotColumn<&Slot::section>();
constexpr auto kKeys = slotColumn<&Slot::key>();
constexpr auto kLists = slotColumn<&Slot::list>();

// The list that `section` and `key` name, or nullptr when they name none.
const ConfigList* findList(std::string_view section, std::string_view key) {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (kSections[i] == section && kKeys[i] == key) return &kLists[i];
  }
  return nullptr;
}

void decodeSections(YamlDecoder& decoder, Config& config) {
  decoder.mapping("config", [&](std::string_view section) {
    if (section == kVariantKey) {
      decoder.text(config.Variant);
    } else if (section == kVersionKey) {
      decoder.number(config.Version);
    } else if (isConfigSection(section)) {
      decoder.mapping("section " + std::string(section), [&](std::string_view key) {
        const ConfigList* list = findList(section, key);
        if (list == nullptr) return;
        if (list->pairs != nullptr) {
          std::vector<int>& from_lines = linesOf(config, listName(section, key, kOverrideFromKey));
          std::vector<int>& to_lines = linesOf(config, listName(section, key, kOverrideToKey));
          decoder.sequence("list of overrides", [&] {
            decodeOverride(decoder, list->pairs(config), from_lines, to_lines);
          });
        } else if (list->names != nullptr) {
          decoder.textList(list->names(config), &linesOf(config, listName(section, key)));
        }
      });
    }
  });
}

// The lines of the list `name`, looked up once per list; empty where the record does not know
// them.
const std::vector<int>& linesOfList(const Config& config, const std::string& name) {
  static const std::vector<int> kUnknown;
  auto found = config.Lines.find(name);
  return found == config.Lines.end() ? kUnknown : found->second;
}

// The line of item `index`, 0 where the record does not know it.
int lineAt(const std::vector<int>& lines, size_t index) {
  return index < lines.size() ? lines[index] : 0;
}

}  // namespace

void forEachConfiguredName(
    const Config& config,
    const std::function<void(std::string_view list, const std::string& name, int line)>& visit) {
  // The registry's accessors hand out lists of a mutable record; these are only read.
  Config& readable = const_cast<Config&>(config);
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const ConfigList& list = kLists[i];
    if (list.names != nullptr) {
      const std::string name = listName(kSections[i], kKeys[i]);
      const std::vector<int>& lines = linesOfList(config, name);
      const std::vector<std::string>& names = list.names(readable);
      for (size_t n = 0; n < names.size(); ++n) visit(name, names[n], lineAt(lines, n));
    } else if (list.pairs != nullptr) {
      const std::string from = listName(kSections[i], kKeys[i], kOverrideFromKey);
      const std::string to = listName(kSections[i], kKeys[i], kOverrideToKey);
      const std::vector<int>& from_lines = linesOfList(config, from);
      const std::vector<int>& to_lines = linesOfList(config, to);
      const std::vector<OverridePair>& pairs = list.pairs(readable);
      for (size_t n = 0; n < pairs.size(); ++n) {
        visit(from, pairs[n].From, lineAt(from_lines, n));
        visit(to, pairs[n].To, lineAt(to_lines, n));
      }
    }
  }
}

bool isConfigSection(std::string_view name) {
  return std::find(kSections.begin(), kSections.end(), name) != kSections.end();
}

ListKind configListKind(std::string_view section, std::string_view key) {
  const ConfigList* list = findList(section, key);
  if (list == nullptr) return ListKind::kNone;
  if (list->pairs != nullptr) return ListKind::kPairs;
  return list->names != nullptr ? ListKind::kNames : ListKind::kNone;
}

bool isFcos(const Config& config) { return config.Variant == "fcos"; }

Result<Config> decodeConfig(const std::string& bytes) {
  Config config;
  YamlDecoder decoder(bytes);
  decodeSections(decoder, config);
  if (Status status = decoder.finish(); !status) return status.error();
  return config;
}

}  // namespace hostprep
