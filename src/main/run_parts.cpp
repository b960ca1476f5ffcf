/*
 * Turns the command line's two paths into a loaded configuration, and turns status keys into
 * answers about reboots. Control goes through readRunFiles() first, since
 * introduceAndCheckConfig() needs the Config it returns. The reboot questions go from a key
 * through flagOf() to a bool in the caller's record. No state is kept between calls.
 */
#include "main/run_parts.h"

#include "common/logger.h"
#include "common/paths.h"
#include "config/conflicts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hostprep {
namespace {

constexpr std::string_view kRebootWorthyKeys[] = {kRpmPackagesUpdate, kRpmPackagesInstall,
                                                  kRpmPackagesUninstall, kRpmPackagesOverride};

}  // namespace

// The first failure ends the function, so the status path is only resolved once the configuration
// has been read. The status file itself is not opened here.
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

bool configNamesAreNames(const Config& config) { return invalidNameLines(config).empty(); }

bool introduceAndCheckConfig(const Config& config) {
  logLine("OS variant: " + config.Variant);
  logLine("Config version: " + formatVersion(config.Version));
  // The names come first: a conflict line shows a name as it is, which for one of these could
  // split the line. Once every name is one, the conflicts are looked for.
  if (std::vector<std::string> invalid = invalidNameLines(config); !invalid.empty()) {
    for (const std::string& line : invalid) logLine(line);
    logLine(
        "Invalid names found. A name may not begin with \"-\" or hold a control character; "
        "please correct them and re-run the program.");
    return false;
  }
  // checkConfigForConflicts() answers true when it has found a conflict, so the negated result is
  // the good case.
  if (!checkConfigForConflicts(config)) return true;
  logLine("Duplication conflists found. To fix them, please resolve them and re-run the program.");
  return false;
}

// The lookup result is dereferenced unchecked, so the key must be one that findStatusFlag() knows.
// The reference lets a caller set the flag as well as read it.
bool& flagOf(ConfigInit& record, std::string_view status_key) {
  return findStatusFlag(status_key)->flag(record);
}

bool isRebootWorthy(std::string_view status_key) {
  return std::find(std::begin(kRebootWorthyKeys), std::end(kRebootWorthyKeys), status_key) !=
         std::end(kRebootWorthyKeys);
}

// Only reads the record; the parameter is non-const because flagOf() takes it that way.
bool anyRebootWorthyRecorded(ConfigInit& record) {
  return std::any_of(std::begin(kRebootWorthyKeys), std::end(kRebootWorthyKeys),
                     [&](std::string_view key) { return flagOf(record, key); });
}

// Infinities and NaN are spelt the way the log has always shown them.
std::string formatVersion(double version) {
  if (std::isnan(version)) return "NaN";
  if (std::isinf(version)) return version > 0 ? "+Inf" : "-Inf";
  // The largest double has 309 digits before the point; with a sign, the point, one decimal and
  // the terminator that is 313 characters, so nothing is cut off. 3 gives "3.0".
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", version);
  return buffer;
}

}  // namespace hostprep
