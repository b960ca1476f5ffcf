#include "config/config.h"

#include <algorithm>

#include "common/read_file.h"
#include "config/slots.h"
#include "config/yaml_decoder.h"

namespace hostprep {
namespace {

void decodeOverride(YamlDecoder& decoder, std::vector<OverridePair>& out) {
  OverridePair pair;
  bool decoded = decoder.mapping("override", [&](std::string_view key) {
    if (key == kOverrideFromKey) {
      decoder.text(pair.From);
    } else if (key == kOverrideToKey) {
      decoder.text(pair.To);
    }
  });
  if (decoded) out.push_back(std::move(pair));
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
          decoder.sequence("list of overrides",
                           [&] { decodeOverride(decoder, list->pairs(config)); });
        } else if (list->names != nullptr) {
          decoder.textList(list->names(config));
        }
      });
    }
  });
}

}  // namespace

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

Result<Config> readConfig(const std::string& path) {
  Result<std::string> bytes = readWholeFile(path, kDocumentSizeLimit);
  if (!bytes) return bytes.error();
  return decodeConfig(*bytes);
}

}  // namespace hostprep
