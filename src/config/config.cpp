#include "config/config.h"

#include "common/system_error.h"
#include "config/yaml_decoder.h"
#include "config/yaml_reader.h"

namespace hostprep {
namespace {

void decodeOverride(YamlDecoder& decoder, const YamlNode& node, std::vector<OverridePair>& out) {
  if (node.kind != YamlKind::kMapping) {
    decoder.typeError(node, "override");
    return;
  }
  OverridePair pair;
  decoder.mapping(node, "override", [&](std::string_view key, const YamlNode& value) {
    if (key == "from") {
      decoder.text(value, pair.From);
    } else if (key == "to") {
      decoder.text(value, pair.To);
    }
  });
  out.push_back(std::move(pair));
}

void decodeSections(YamlDecoder& decoder, const YamlNode& root, Config& config) {
  decoder.mapping(root, "config", [&](std::string_view key, const YamlNode& value) {
    if (key == "variant") {
      decoder.text(value, config.Variant);
    } else if (key == "version") {
      decoder.number(value, config.Version);
    } else if (key == "rpm_repositories") {
      RpmRepositoriesConfig& section = config.RpmRepositories;
      decoder.mapping(value, "section rpm_repositories",
                      [&](std::string_view key, const YamlNode& value) {
                        if (key == "add") {
                          decoder.textList(value, section.Add);
                        } else if (key == "remove") {
                          decoder.textList(value, section.Remove);
                        }
                      });
    } else if (key == "rpm_packages") {
      RpmPackagesConfig& section = config.RpmPackages;
      decoder.mapping(value, "section rpm_packages",
                      [&](std::string_view key, const YamlNode& value) {
                        if (key == "install") {
                          decoder.textList(value, section.Install);
                        } else if (key == "uninstall") {
                          decoder.textList(value, section.Uninstall);
                        } else if (key == "override") {
                          if (value.kind == YamlKind::kSequence) {
                            section.Override.reserve(value.items().size());
                          }
                          decoder.sequence(value, "list of overrides", [&](const YamlNode& item) {
                            decodeOverride(decoder, item, section.Override);
                          });
                        }
                      });
    } else if (key == "systemd_units") {
      SystemdUnitsConfig& section = config.SystemdUnits;
      decoder.mapping(value, "section systemd_units",
                      [&](std::string_view key, const YamlNode& value) {
                        if (key == "enable") {
                          decoder.textList(value, section.Enable);
                        } else if (key == "disable") {
                          decoder.textList(value, section.Disable);
                        } else if (key == "mask") {
                          decoder.textList(value, section.Mask);
                        }
                      });
    } else if (key == "docker_images") {
      DockerImagesConfig& section = config.DockerImages;
      decoder.mapping(value, "section docker_images",
                      [&](std::string_view key, const YamlNode& value) {
                        if (key == "pull") decoder.textList(value, section.Pull);
                      });
    }
  });
}

Result<Config> decodeDocument(const YamlDocument& document) {
  Config config;
  if (document.root() == nullptr) return config;
  YamlDecoder decoder(document);
  decodeSections(decoder, *document.root(), config);
  if (Status status = decoder.finish(); !status) return status.error();
  return config;
}

}  // namespace

bool isFcos(const Config& config) { return config.Variant == "fcos"; }

Result<Config> decodeConfig(const std::string& bytes) {
  Result<YamlDocument> document = parseYamlDocument(bytes);
  if (!document) return document.error();
  return decodeDocument(*document);
}

Result<Config> readConfig(const std::string& path) {
  // The text is dropped as soon as it is parsed: the tree holds all that decoding needs, and a
  // large file is then not held three times over (text, tree and record) at the peak.
  Result<YamlDocument> document = [&]() -> Result<YamlDocument> {
    Result<std::string> bytes = readWholeFile(path, kDocumentSizeLimit);
    if (!bytes) return bytes.error();
    return parseYamlDocument(*bytes);
  }();
  if (!document) return document.error();
  return decodeDocument(*document);
}

}  // namespace hostprep
