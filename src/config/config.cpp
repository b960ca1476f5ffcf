/*
 * Turns a configuration document into a Config and answers questions about its lists. decodeConfig
 * drives the YAML decoder through nested callbacks, which look up each section and key in the slot
 * table and fill the list that the slot points to. Along the way the line of each item goes into
 * Config::Lines under a name built from the slot. The later lookups and walks build the same names
 * to pair items with their lines.
 */
#include "config/config.h"

#include <algorithm>

#include "config/slots.h"
#include "config/yaml_decoder.h"

namespace hostprep {
namespace {

// Creates the entry on first use, with a vector of size 0. Map entries stay where they are when
// others are added, so a caller may hold several of these references at once.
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

// How a value of image_mode that is none of its words is named in the reader's error.
constexpr std::string_view kImageModeType = "image_mode (refuse, layer or upgrade)";

// The slot that `section` and `key` name, or nullptr when they name none.
const Slot* findSlotAt(std::string_view section, std::string_view key) {
  for (const Slot& slot : kSlots) {
    if (slot.section == section && slot.key == key) return &slot;
  }
  return nullptr;
}

void decodeSections(YamlDecoder& decoder, Config& config) {
  decoder.mapping("config", [&](std::string_view section) {
    if (section == kVariantKey) {
      decoder.text(config.Variant);
    } else if (section == kVersionKey) {
      decoder.number(config.Version);
    } else if (section == kImageModeKey) {
      // The word's index is cast straight to the policy, so kImageModeWords and ImageModePolicy
      // must keep the same order: "layer" at index 1 becomes kLayer.
      std::size_t word = static_cast<std::size_t>(config.ImageMode);
      decoder.word(kImageModeWords, word, kImageModeType);
      config.ImageMode = static_cast<ImageModePolicy>(word);
    } else if (isConfigSection(section)) {
      decoder.mapping("section " + std::string(section), [&](std::string_view key) {
        const Slot* slot = findSlotAt(section, key);
        if (slot == nullptr) return;
        const ConfigList& list = slot->list;
        if (list.pairs.present) {
          // Looked up once, ahead of the entries, since both references hold for the whole
          // sequence.
          std::vector<int>& from_lines = linesOf(config, listName(*slot, ListSide::kFrom));
          std::vector<int>& to_lines = linesOf(config, listName(*slot, ListSide::kTo));
          decoder.sequence("list of overrides", [&] {
            decodeOverride(decoder, list.pairs.fill(config), from_lines, to_lines);
          });
        } else if (list.names.present) {
          decoder.textList(list.names.fill(config), &linesOf(config, slotName(*slot)));
        }
      });
    }
  });
}

}  // namespace

// Returns a reference into `config`, valid only while that entry lives, or one shared empty vector
// when the list has no entry.
const std::vector<int>& linesOfList(const Config& config, std::string_view name) {
  static const std::vector<int> kUnknown;
  auto found = config.Lines.find(name);
  return found == config.Lines.end() ? kUnknown : found->second;
}

int lineAt(const std::vector<int>& lines, size_t index) {
  return index < lines.size() ? lines[index] : 0;
}

int lineOf(const Config& config, std::string_view list, size_t index) {
  return lineAt(linesOfList(config, list), index);
}

// The list name given to `visit` views a string local to this walk, so a callback that keeps it
// must copy it.
void forEachConfiguredName(
    const Config& config,
    const std::function<void(std::string_view list, const std::string& name, int line)>& visit) {
  for (const Slot& slot : kSlots) {
    const SlotItems items = itemsOf(slot, config);
    if (slot.list.names.present) {
      const std::string name = slotName(slot);
      const std::vector<int>& lines = linesOfList(config, name);
      const std::span<const std::string> names = items.names;
      for (size_t n = 0; n < names.size(); ++n) visit(name, names[n], lineAt(lines, n));
    } else if (slot.list.pairs.present) {
      const std::string from = listName(slot, ListSide::kFrom);
      const std::string to = listName(slot, ListSide::kTo);
      const std::vector<int>& from_lines = linesOfList(config, from);
      const std::vector<int>& to_lines = linesOfList(config, to);
      const std::span<const OverridePair> pairs = items.pairs;
      for (size_t n = 0; n < pairs.size(); ++n) {
        visit(from, pairs[n].From, lineAt(from_lines, n));
        visit(to, pairs[n].To, lineAt(to_lines, n));
      }
    }
  }
}

// Both this name and listName's are keys of Config::Lines, used for storing and for finding:
// section "rpm_packages" and key "override" give "rpm_packages.override", to which listName adds
// ".from" or ".to". A change of form must reach every place that spells such a name out.
std::string slotName(const Slot& slot) {
  return std::string(slot.section) + "." + std::string(slot.key);
}

std::string listName(const Slot& slot, ListSide side) {
  if (side == ListSide::kNames) return slotName(slot);
  return slotName(slot) + "." +
         std::string(side == ListSide::kFrom ? kOverrideFromKey : kOverrideToKey);
}

SlotItems itemsOf(const Slot& slot, const Config& config) {
  SlotItems items;
  if (slot.list.names.present) items.names = slot.list.names.items(config);
  if (slot.list.pairs.present) items.pairs = slot.list.pairs.items(config);
  return items;
}

bool isConfigSection(std::string_view name) {
  return std::any_of(std::begin(kSlots), std::end(kSlots),
                     [name](const Slot& slot) { return slot.section == name; });
}

ListKind configListKind(std::string_view section, std::string_view key) {
  const Slot* slot = findSlotAt(section, key);
  return slot == nullptr ? ListKind::kNone : slot->list.kind();
}

bool isFcos(const Config& config) { return config.Variant == "fcos"; }

Result<Config> decodeConfig(const std::string& bytes) {
  Config config;
  YamlDecoder decoder(bytes);
  decodeSections(decoder, config);
  // The decoding callbacks report nothing themselves; a failure surfaces only here, and the partly
  // filled record is then dropped.
  if (Status status = decoder.finish(); !status) return status.error();
  return config;
}

}  // namespace hostprep
