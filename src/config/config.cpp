#include "config/config.h"

#include "common/system_error.h"
#include "config/yaml_decoder.h"

namespace hostprep {
namespace {

void decodeOverride(YamlDecoder& decoder, std::vector<OverridePair>& out) {
  OverridePair pair;
  bool decoded = decoder.mapping("override", [&](std::string_view key) {
    if (key == "from") {
      decoder.text(pair.From);
    } else if (key == "to") {
      decoder.text(pair.To);
    }
  });
  if (decoded) out.push_back(std::move(pair));
}

void decodeSections(YamlDecoder& decoder, Config& config) {
  decoder.mapping("config", [&](std::string_view key) {
    if (key == "variant") {
      decoder.text(config.Variant);
    } else if (key == "version") {
      decoder.number(config.Version);
    } else if (key == "rpm_repositories") {
      RpmRepositoriesConfig& section = config.RpmRepositories;
      decoder.mapping("section rpm_repositories", [&](std::string_view key) {
        if (key == "add") {
          decoder.textList(section.Add);
        } else if (key == "remove") {
          decoder.textList(section.Remove);
        }
      });
    } else if (key == "rpm_packages") {
      RpmPackagesConfig& section = config.RpmPackages;
      decoder.mapping("section rpm_packages", [&](std::string_view key) {
        if (key == "install") {
          decoder.textList(section.Install);
        } else if (key == "uninstall") {
          decoder.textList(section.Uninstall);
        } else if (key == "override") {
          decoder.sequence("list of overrides", [&] { decodeOverride(decoder, section.Override); });
        }
      });
    } else if (key == "systemd_units") {
      SystemdUnitsConfig& section = config.SystemdUnits;
      decoder.mapping("section systemd_units", [&](std::string_view key) {
        if (key == "enable") {
          decoder.textList(section.Enable);
        } else if (key == "disable") {
          decoder.textList(section.Disable);
        } else if (key == "mask") {
          decoder.textList(section.Mask);
        }
      });
    } else if (key == "docker_images") {
      DockerImagesConfig& section = config.DockerImages;
      decoder.mapping("section docker_images", [&](std::string_view key) {
        if (key == "pull") decoder.textList(section.Pull);
      });
    }
  });
}

}  // namespace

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
