#include "main/run.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <string_view>

#include "checks/conflicts.h"
#include "checks/connectivity.h"
#include "common/logger.h"
#include "common/paths.h"
#include "config/config.h"
#include "config/status.h"
#include "main/cli.h"
#include "main/exit_status.h"

namespace hostprep {
namespace {

using Task = TaskResult (*)(const Config&, bool, CommandRunner&);

// The eleven slots in the order they run. The reboot decision is the slot without a task.
struct Slot {
  std::string_view status_key;
  bool Options::*selected;
  Task task;
};

const Slot kSlots[] = {
    {kRpmRepositoriesAdd, &Options::repo, addRepositories},
    {kRpmRepositoriesRemove, &Options::repo, removeRepositories},
    {kRpmPackagesUpdate, &Options::update, updateRpmPackages},
    {kRpmPackagesOverride, &Options::override, overrideRpmPackages},
    {kRpmPackagesInstall, &Options::install, installRpmPackages},
    {kRpmPackagesUninstall, &Options::uninstall, uninstallRpmPackages},
    {kSystemRebooted, nullptr, nullptr},
    {kSystemdUnitsEnable, &Options::units, enableSystemdUnits},
    {kSystemdUnitsDisable, &Options::units, disableSystemdUnits},
    {kSystemdUnitsMask, &Options::units, maskSystemdUnits},
    {kDockerImagesPull, &Options::images, pullDockerImages},
};

// Package work that makes a reboot worth it; repository, unit and image work does not.
constexpr std::string_view kRebootWorthyKeys[] = {kRpmPackagesUpdate, kRpmPackagesInstall,
                                                  kRpmPackagesUninstall, kRpmPackagesOverride};

// The closing report, in its own order (installation and removal before overrides).
struct ReportLine {
  std::string_view label;
  std::string_view status_key;
};

constexpr ReportLine kReport[] = {
    {"- Repositories added: ", kRpmRepositoriesAdd},
    {"- Repositories removed: ", kRpmRepositoriesRemove},
    {"- Packages updated: ", kRpmPackagesUpdate},
    {"- Packages installed: ", kRpmPackagesInstall},
    {"- Packages uninstalled: ", kRpmPackagesUninstall},
    {"- Packages overridden: ", kRpmPackagesOverride},
    {"- Systemd units enabled: ", kSystemdUnitsEnable},
    {"- Systemd units disabled: ", kSystemdUnitsDisable},
    {"- Systemd units masked: ", kSystemdUnitsMask},
    {"- Docker images pulled: ", kDockerImagesPull},
};

bool& flagOf(ConfigInit& record, std::string_view status_key) {
  return findStatusFlag(status_key)->flag(record);
}

void writeStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void writeStandardOutput(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// One digit after the point; infinities and NaN spelt the way the log has always shown them.
std::string formatVersion(double version) {
  if (std::isnan(version)) return "NaN";
  if (std::isinf(version)) return version > 0 ? "+Inf" : "-Inf";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", version);
  return buffer;
}

void logStatusReport(ConfigInit& record) {
  logLine("Status:");
  logLine("- Deployed at: " + record.System.DeployedAt + "\n");
  for (const ReportLine& line : kReport) {
    std::string text(line.label);
    text += flagOf(record, line.status_key) ? "true\n" : "false\n";
    logLine(text);
  }
}

bool rebootDecisionFires(const Options& options, ConfigInit& record) {
  if (options.reboot == 0 || record.System.Rebooted) return false;
  for (std::string_view key : kRebootWorthyKeys) {
    if (flagOf(record, key)) return true;
  }
  return false;
}

// Records `status_key` as done; false (after logging) when the status file could not be written.
bool record(const std::string& status_path, std::string_view status_key, ConfigInit& status) {
  Status written = updateYAMLValue(status_path, status_key, true, status);
  if (!written.ok()) {
    logLine("Error updating YAML file: " + written.error().text + "\n");
    return false;
  }
  return true;
}

int runWithOptions(const Options& options, Host& host) {
  Result<std::string> config_path = absolutePath(options.config, host.workingDirectory);
  if (!config_path.ok()) {
    logLine("Error getting absolute path to config file: " + config_path.error().text);
    return kExitError;
  }
  Result<Config> config = readConfig(*config_path);
  if (!config.ok()) {
    logLine("Error reading config: " + config.error().text + "\n");
    return kExitError;
  }
  Result<std::string> status_path = absolutePath(options.status, host.workingDirectory);
  if (!status_path.ok()) {
    logLine("Error getting absolute path to status file: " + status_path.error().text);
    return kExitError;
  }
  Result<ConfigInit> status = readConfigInit(*status_path);
  if (!status.ok()) {
    logLine("Error reading status file: " + status.error().text + "\n");
    return kExitError;
  }

  logLine("OS variant: " + config->Variant);
  logLine("Config version: " + formatVersion(config->Version));

  if (checkConfigForConflicts(*config)) {
    logLine(
        "Duplication conflists found. To fix them, please resolve them and re-run the program.");
    return kExitError;
  }

  // Whether every task this run asked for did its job; the log and the record are the same
  // either way, only the exit status tells a later run (or the service's retry) to carry on.
  bool finished = true;
  if (!host.checkConnectivity()) {
    logLine("No internet connection.");
    finished = false;
  } else {
    logLine("Internet connection is active.");
    for (const Slot& slot : kSlots) {
      if (slot.task == nullptr) {
        if (!rebootDecisionFires(options, *status)) continue;
        if (!record(*status_path, kSystemRebooted, *status)) return kExitError;
        return rebootSystem(options.reboot, host.runner, host.sleep) ? kExitOk : kExitError;
      }
      if (!(options.*slot.selected) || flagOf(*status, slot.status_key)) continue;
      TaskResult result = slot.task(*config, options.verbose, host.runner);
      if (result.failed) finished = false;
      if (!result.progressed) continue;
      if (!record(*status_path, slot.status_key, *status)) return kExitError;
    }
  }

  logStatusReport(*status);
  logLine("Done!");
  return finished ? kExitOk : kExitUnfinished;
}

int runUnguarded(const std::vector<std::string>& args, Host& host) {
  ParseOutcome parsed = parseCommandLine(args);
  if (!parsed.options) {
    writeStandardError(parsed.stderr_text);
    writeStandardOutput(parsed.stdout_text);
    return parsed.exit_status;
  }
  if (!anyAction(*parsed.options)) {
    logLine("No action specified.");
    writeStandardError(usageText(invocationName(args)));
    return kExitOk;
  }
  return runWithOptions(*parsed.options, host);
}

constexpr std::string_view kOutOfMemory = "Error: out of memory";

}  // namespace

// Memory can run out anywhere in a run (a service or a container with a memory limit, a huge
// document): the run then ends on an error like any other instead of aborting. The status file
// stays whole, since every rewrite replaces it in one rename. The unwinding has given back what
// the failed work held, so logging the line normally succeeds; should even that fail, the line
// goes out without its time stamp.
int run(const std::vector<std::string>& args, Host& host) {
  try {
    return runUnguarded(args, host);
  } catch (const std::bad_alloc&) {
    try {
      logLine(kOutOfMemory);
    } catch (const std::bad_alloc&) {
      writeStandardError(kOutOfMemory);
      writeStandardError("\n");
    }
    return kExitError;
  }
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ProcessRunner runner;
  Host host{runner, checkInternetConnectivity, sleepFor, currentDirectory};
  return run(args, host);
}

}  // namespace hostprep
