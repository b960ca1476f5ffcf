#include "main/run_parts.h"

#include "checks/conflicts.h"
#include "common/logger.h"
#include "common/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hostprep {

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

bool isSelected(const Options& options, const Slot& slot) { return switchOn(options, slot.option); }

bool anyRebootWorthyRecorded(ConfigInit& record) {
  return std::any_of(std::begin(kSlots), std::end(kSlots),
                     [&](const Slot& slot) { return slot.reboot_worthy && slot.recorded(record); });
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
