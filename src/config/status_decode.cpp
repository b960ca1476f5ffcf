/*
 * Decodes a status document by nested callbacks: the outer one picks the section, the inner one
 * hands the decoder the member to fill. Both consult the flag table that the writer uses. A
 * missing or null value leaves the record's default.
 */
#include "config/status_decode.h"

#include <algorithm>

#include "config/yaml_decoder.h"

namespace hostprep {
namespace {

// The one field of the status document that is not a flag.
constexpr std::string_view kSystemSection = "system";
constexpr std::string_view kDeployedAtKey = "deployed_at";

// "system" passes because the reboot's flag stands in it.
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
  ConfigInit record;
  YamlDecoder decoder(bytes);
  decoder.mapping("status", [&](std::string_view section) {
    // Returning without taking the value makes the decoder skip it, whatever its type.
    if (!isStatusSection(section)) return;
    std::string type_name = "section " + std::string(section);
    decoder.mapping(type_name, [&](std::string_view field) {
      if (section == kSystemSection && field == kDeployedAtKey) {
        decoder.text(record.System.DeployedAt);
      } else if (const StatusFlag* flag = findFlagField(section, field)) {
        decoder.flag(flag->flag(record));
      }
    });
  });
  // Type errors do not stop the walk; they surface here together, and the partly filled record is
  // dropped.
  if (Status status = decoder.finish(); !status) return status.error();
  return record;
}

}  // namespace hostprep
