#include <algorithm>

#include "config/status.h"
#include "config/yaml_decoder.h"
#include "config/yaml_reader.h"

namespace hostprep {
namespace {

// The one field of the status document that is not a flag.
constexpr std::string_view kSystemSection = "system";
constexpr std::string_view kDeployedAtKey = "deployed_at";

bool isStatusSection(std::string_view name) {
  return std::any_of(kStatusFlags.begin(), kStatusFlags.end(),
                     [&](const StatusFlag& flag) { return flag.section == name; });
}

const StatusFlag* findFlagField(std::string_view section, std::string_view field) {
  for (const StatusFlag& flag : kStatusFlags) {
    if (flag.section == section && flag.field == field) return &flag;
  }
  return nullptr;
}

}  // namespace

Result<ConfigInit> decodeConfigInit(const std::string& bytes) {
  Result<YamlDocument> document = parseYamlDocument(bytes);
  if (!document) return document.error();
  ConfigInit record;
  if (document->root() == nullptr) return record;
  YamlDecoder decoder(*document);
  decoder.mapping(
      *document->root(), "status", [&](std::string_view section, const YamlNode& value) {
        if (!isStatusSection(section)) return;
        std::string type_name = "section " + std::string(section);
        decoder.mapping(value, type_name, [&](std::string_view field, const YamlNode& value) {
          if (section == kSystemSection && field == kDeployedAtKey) {
            decoder.text(value, record.System.DeployedAt);
          } else if (const StatusFlag* flag = findFlagField(section, field)) {
            decoder.flag(value, flag->flag(record));
          }
        });
      });
  if (Status status = decoder.finish(); !status) return status.error();
  return record;
}

}  // namespace hostprep
