#include "config/config.h"

#include <algorithm>
#include <iterator>

#include "common/read_file.h"
#include "config/yaml_decoder.h"

namespace hostprep {
namespace {

constexpr std::string_view kOverrideFromList = "rpm_packages.override.from";
constexpr std::string_view kOverrideToList = "rpm_packages.override.to";

std::vector<int>& linesOf(Config& config, std::string_view list) {
  auto found = config.Lines.find(list);
  if (found == config.Lines.end()) found = config.Lines.emplace(std::string(list), 0).first;
  return found->second;
}

void decodeOverride(YamlDecoder& decoder, Config& config) {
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
  config.RpmPackages.Override.push_back(std::move(pair));
  linesOf(config, kOverrideFromList).push_back(from_line);
  linesOf(config, kOverrideToList).push_back(to_line);
}

// The text lists of the four sections, each under its section key and its own key.
struct TextListField {
  std::string_view section;
  std::string_view key;
  std::string_view name;  // "section.key"
  std::vector<std::string>& (*list)(Config& config);
  const std::vector<std::string>& (*view)(const Config& config);
};

// The list `List` of the section `Section`, as a plain function so that the table below can
// hold it.
template <auto Section, auto List>
std::vector<std::string>& sectionList(Config& config) {
  return (config.*Section).*List;
}
template <auto Section, auto List>
const std::vector<std::string>& sectionView(const Config& config) {
  return (config.*Section).*List;
}
template <auto Section, auto List>
constexpr TextListField listField(std::string_view section, std::string_view key,
                                  std::string_view name) {
  return {section, key, name, sectionList<Section, List>, sectionView<Section, List>};
}

constexpr TextListField kTextListFields[] = {
    listField<&Config::RpmRepositories, &RpmRepositoriesConfig::Add>("rpm_repositories", "add",
                                                                     "rpm_repositories.add"),
    listField<&Config::RpmRepositories, &RpmRepositoriesConfig::Remove>(
        "rpm_repositories", "remove", "rpm_repositories.remove"),
    listField<&Config::RpmPackages, &RpmPackagesConfig::Install>("rpm_packages", "install",
                                                                 "rpm_packages.install"),
    listField<&Config::RpmPackages, &RpmPackagesConfig::Uninstall>("rpm_packages", "uninstall",
                                                                   "rpm_packages.uninstall"),
    listField<&Config::SystemdUnits, &SystemdUnitsConfig::Enable>("systemd_units", "enable",
                                                                  "systemd_units.enable"),
    listField<&Config::SystemdUnits, &SystemdUnitsConfig::Disable>("systemd_units", "disable",
                                                                   "systemd_units.disable"),
    listField<&Config::SystemdUnits, &SystemdUnitsConfig::Mask>("systemd_units", "mask",
                                                                "systemd_units.mask"),
    listField<&Config::DockerImages, &DockerImagesConfig::Pull>("docker_images", "pull",
                                                                "docker_images.pull"),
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
          decoder.sequence("list of overrides", [&] { decodeOverride(decoder, config); });
        } else if (const TextListField* field = findTextList(section, key)) {
          decoder.textList(field->list(config), &linesOf(config, field->name));
        }
      });
    }
  });
}

// The line of item `index` of the list `name`, 0 where the record does not know it.
int lineOf(const Config& config, std::string_view name, size_t index) {
  auto found = config.Lines.find(name);
  if (found == config.Lines.end() || index >= found->second.size()) return 0;
  return found->second[index];
}

}  // namespace

void forEachConfiguredName(
    const Config& config,
    const std::function<void(std::string_view list, const std::string& name, int line)>& visit) {
  for (const TextListField& field : kTextListFields) {
    const std::vector<std::string>& names = field.view(config);
    for (size_t i = 0; i < names.size(); ++i) {
      visit(field.name, names[i], lineOf(config, field.name, i));
    }
    // The overrides are the last list of their section.
    if (field.name != "rpm_packages.uninstall") continue;
    const std::vector<OverridePair>& overrides = config.RpmPackages.Override;
    for (size_t i = 0; i < overrides.size(); ++i) {
      visit(kOverrideFromList, overrides[i].From, lineOf(config, kOverrideFromList, i));
      visit(kOverrideToList, overrides[i].To, lineOf(config, kOverrideToList, i));
    }
  }
}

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
