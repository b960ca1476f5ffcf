#ifndef HOSTPREP_CONFIG_STATUS_H_
#define HOSTPREP_CONFIG_STATUS_H_

#include <array>
#include <ctime>
#include <string>
#include <string_view>

#include "common/result.h"

namespace hostprep {

// The status document: when hostprep first ran on this host and which tasks are done.
struct SystemStatus {
  std::string DeployedAt;
  bool Rebooted = false;
};
struct RpmRepositoriesStatus {
  bool Add = false;
  bool Remove = false;
};
struct RpmPackagesStatus {
  bool Update = false;
  bool Override = false;
  bool Install = false;
  bool Uninstall = false;
};
struct SystemdUnitsStatus {
  bool Enable = false;
  bool Disable = false;
  bool Mask = false;
};
struct DockerImagesStatus {
  bool Pull = false;
};

struct ConfigInit {
  SystemStatus System;
  RpmRepositoriesStatus RpmRepositories;
  RpmPackagesStatus RpmPackages;
  SystemdUnitsStatus SystemdUnits;
  DockerImagesStatus DockerImages;
};

// One of the eleven flags: its status key, the YAML section and key it is written under, and
// where it lives in the record. The table below is the only place these names are spelt out.
struct StatusFlag {
  std::string_view key;      // "RpmPackagesInstall"
  std::string_view section;  // "rpm_packages"
  std::string_view field;    // "install"
  bool& (*flag)(ConfigInit&);
};

// In the written order of the status file.
extern const std::array<StatusFlag, 11> kStatusFlags;

// The flag named by `key` (exact, case-sensitive), or nullptr.
const StatusFlag* findStatusFlag(std::string_view key);

// Status keys used by the driver, spelt once.
inline constexpr std::string_view kSystemRebooted = "SystemRebooted";
inline constexpr std::string_view kRpmRepositoriesAdd = "RpmRepositoriesAdd";
inline constexpr std::string_view kRpmRepositoriesRemove = "RpmRepositoriesRemove";
inline constexpr std::string_view kRpmPackagesUpdate = "RpmPackagesUpdate";
inline constexpr std::string_view kRpmPackagesOverride = "RpmPackagesOverride";
inline constexpr std::string_view kRpmPackagesInstall = "RpmPackagesInstall";
inline constexpr std::string_view kRpmPackagesUninstall = "RpmPackagesUninstall";
inline constexpr std::string_view kSystemdUnitsEnable = "SystemdUnitsEnable";
inline constexpr std::string_view kSystemdUnitsDisable = "SystemdUnitsDisable";
inline constexpr std::string_view kSystemdUnitsMask = "SystemdUnitsMask";
inline constexpr std::string_view kDockerImagesPull = "DockerImagesPull";

// `when` in RFC 3339 local time without fractions, "Z" for a zero offset.
std::string formatDeployedAt(std::time_t when);

// The exact written form of `record` (seventeen lines).
std::string encodeConfigInit(const ConfigInit& record);

// Decodes a status document held in memory.
Result<ConfigInit> decodeConfigInit(const std::string& bytes);

// Reads the status file, or creates it (deployed now, every flag false) when it is missing.
Result<ConfigInit> readConfigInit(const std::string& path);
Result<ConfigInit> readConfigInit(const std::string& path, std::time_t now);

// Whether readConfigInit could create the missing status file at `path`, found without creating
// it; the error is the one readConfigInit would return.
Status probeStatusFileCreation(const std::string& path);

// Sets the flag named by `key` in `record` and rewrites the whole file from it.
Status updateYAMLValue(const std::string& path, std::string_view key, bool value,
                       ConfigInit& record);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_STATUS_H_
