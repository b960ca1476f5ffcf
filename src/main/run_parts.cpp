#include "main/run_parts.h"

#include "checks/conflicts.h"
#include "common/logger.h"
#include "common/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hostprep {
namespace {

constexpr std::string_view kRebootWorthyKeys[] = {kRpmPackagesUpdate, kRpmPackagesInstall,
                                                  kRpmPackagesUninstall, kRpmPackagesOverride};

}  // namespace

Result<RunFiles> readRunFiles(const Options& options, Host& host) {
  Result<std::string> config_path = absolutePath(options.config, host.workingDirectory);
  if (!config_path) {
    return Error{"Error getting absolute path to config file: " + config_path.error().text};
  }
  Result<Config> config = readConfig(*config_path);
  if (!config) return Error{"Error reading config: " + config.error().text + "\n"};
  Result<std::string> status_path = absolutePath(options.status, host.workingDirectory);
  if (!status_path) {
    return Error{"Error getting absolute path to status file: " + status_path.error().text};
  }
  return RunFiles{std::move(*config), std::move(*config_path), std::move(*status_path)};
}

bool introduceAndCheckConfig(const Config& config) {
  logLine("OS variant: " + config.Variant);
  logLine("Config version: " + formatVersion(config.Version));
  if (!checkConfigForConflicts(config)) return true;
  logLine("Duplication conflists found. To fix them, please resolve them and re-run the program.");
  return false;
}

std::optional<Status> probeConnectivity(const Options& options, Host& host) {
  if (options.probe_url.empty()) {
    logLine("Connectivity probe skipped: --probe-url is empty.");
    return std::nullopt;
  }
  return host.checkConnectivity(options.probe_url);
}

bool& flagOf(ConfigInit& record, std::string_view status_key) {
  return findStatusFlag(status_key)->flag(record);
}

std::string slotName(std::string_view status_key) {
  const StatusFlag* flag = findStatusFlag(status_key);
  return std::string(flag->section) + "." + std::string(flag->field);
}

bool isRebootWorthy(std::string_view status_key) {
  return std::find(std::begin(kRebootWorthyKeys), std::end(kRebootWorthyKeys), status_key) !=
         std::end(kRebootWorthyKeys);
}

bool anyRebootWorthyRecorded(ConfigInit& record) {
  return std::any_of(std::begin(kRebootWorthyKeys), std::end(kRebootWorthyKeys),
                     [&](std::string_view key) { return flagOf(record, key); });
}

// Infinities and NaN are spelt the way the log has always shown them.
std::string formatVersion(double version) {
  if (std::isnan(version)) return "NaN";
  if (std::isinf(version)) return version > 0 ? "+Inf" : "-Inf";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", version);
  return buffer;
}

}  // namespace hostprep
