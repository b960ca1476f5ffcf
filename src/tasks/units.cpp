#include <string_view>

#include "common/logger.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {
namespace {

// The network daemon is started at once as well as enabled, so that the host keeps its network
// configuration without waiting for the next boot. Matched as exact text, nothing looser.
constexpr std::string_view kStartAtOnceUnit = "systemd-networkd.service";

struct UnitTask {
  const char* verb;
  bool starts_network;  // gives kStartAtOnceUnit "--now"
  const char* announce;
  const char* failed;
};

constexpr UnitTask kEnable = {"enable", true, "Enabling systemd unit '%s'.",
                              "Error enabling systemd unit: %s"};
constexpr UnitTask kDisable = {"disable", false, "Disabling systemd unit '%s'.",
                               "Error disabling systemd unit: %s"};
constexpr UnitTask kMask = {"mask", false, "Masking systemd unit '%s'.",
                            "Error masking systemd unit: %s"};

std::vector<std::string> systemctlArgs(const UnitTask& task, const std::string& unit) {
  if (task.starts_network && unit == kStartAtOnceUnit) return {task.verb, "--now", unit};
  return {task.verb, unit};
}

TaskResult walkUnits(const UnitTask& task, const std::vector<std::string>& units, bool verbose,
                     CommandRunner& runner) {
  TaskResult result;
  for (const std::string& unit : units) {
    logLine(fillFormat(task.announce, {unit}));
    if (Status status = runner.run("systemctl", systemctlArgs(task, unit), verbose); !status) {
      logLine(fillFormat(task.failed, {status.error().text}));
      result.failed = true;
      continue;
    }
    result.progressed = true;
  }
  return result;
}

}  // namespace

TaskResult enableSystemdUnits(const Config& config, bool verbose, CommandRunner& runner) {
  return walkUnits(kEnable, config.SystemdUnits.Enable, verbose, runner);
}

TaskResult disableSystemdUnits(const Config& config, bool verbose, CommandRunner& runner) {
  return walkUnits(kDisable, config.SystemdUnits.Disable, verbose, runner);
}

TaskResult maskSystemdUnits(const Config& config, bool verbose, CommandRunner& runner) {
  return walkUnits(kMask, config.SystemdUnits.Mask, verbose, runner);
}

}  // namespace hostprep
