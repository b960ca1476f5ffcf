#include <string_view>

#include "tasks/actions.h"
#include "tasks/item_loop.h"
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

Command systemctl(const UnitTask& task, const std::string& unit) {
  if (task.starts_network && unit == kStartAtOnceUnit) {
    return {"systemctl", {task.verb, "--now", unit}};
  }
  return {"systemctl", {task.verb, unit}};
}

TaskOutcome walkUnits(const UnitTask& task, std::span<const std::string> units,
                      const TaskContext& context) {
  return forEachItem<std::string>(context, units, itself, [&task](const std::string& unit) {
    return ItemWork{fillFormat(task.announce, {unit}), systemctl(task, unit),
                    [&task](const std::string& error) { return fillFormat(task.failed, {error}); }};
  });
}

}  // namespace

TaskOutcome enableSystemdUnits(const TaskContext& context, std::span<const std::string> units) {
  return walkUnits(kEnable, units, context);
}

TaskOutcome disableSystemdUnits(const TaskContext& context, std::span<const std::string> units) {
  return walkUnits(kDisable, units, context);
}

TaskOutcome maskSystemdUnits(const TaskContext& context, std::span<const std::string> units) {
  return walkUnits(kMask, units, context);
}

}  // namespace hostprep
