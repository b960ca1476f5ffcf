#include "config/config.h"

#include <algorithm>
#include <iterator>

#include "common/read_file.h"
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

// The text lists of the four sections, each under its section key and its own key.
struct TextListField {
  std::string_view section;
  std::string_view key;
  std::vector<std::string>& (*list)(Config& config);
};

// The list `List` of the section `Section`, as a plain function so that the table below can
// hold it.
template <auto Section, auto List>
std::vector<std::string>& sectionList(Config& config) {
  return (config.*Section).*List;
}

constexpr TextListField kTextListFields[] = {
    {"rpm_repositories", "add", sectionList<&Config::RpmRepositories, &RpmRepositoriesConfig::Add>},
    {"rpm_repositories", "remove",
     sectionList<&Config::RpmRepositories, &RpmRepositoriesConfig::Remove>},
    {"rpm_packages", "install", sectionList<&Config::RpmPackages, &RpmPackagesConfig::Install>},
    {"rpm_packages", "uninstall", sectionList<&Config::RpmPackages, &RpmPackagesConfig::Uninstall>},
    {"systemd_units", "enable", sectionList<&Config::SystemdUnits, &SystemdUnitsConfig::Enable>},
    {"systemd_units", "disable", sectionList<&Config::SystemdUnits, &SystemdUnitsConfig::Disable>},
    {"systemd_units", "mask", sectionList<&Config::SystemdUnits, &SystemdUnitsConfig::Mask>},
    {"docker_images", "pull", sectionList<&Config::DockerImages, &DockerImagesConfig::Pull>},
};

const TextListField* findTextList(std::string_view section, std::string_view key) {
  for (const TextListField& field : kTextListFields) {
    if (field.section == section && field.key == key) return &field;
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
        if (section == kOverrideSection && key == kOverrideKey) {
          decoder.sequence("list of overrides",
                           [&] { decodeOverride(decoder, config.RpmPackages.Override); });
        } else if (const TextListField* field = findTextList(section, key)) {
          decoder.textList(field->list(config));
        }
      });
    }
  });
}

}  // namespace

// Every section holds at least one text list, so the table names them all.
bool isConfigSection(std::string_view name) {
  return std::any_of(std::begin(kTextListFields), std::end(kTextListFields),
                     [&](const TextListField& field) { return field.section == name; });
}

bool isTextListKey(std::string_view section, std::string_view key) {
  return findTextList(section, key) != nullptr;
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
