#include "runner/package_commands.h"
#include "tasks/actions.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

TaskOutcome updateRpmPackages(const TaskContext& context) {
  // The update works on the whole system: one command and no items.
  TaskOutcome outcome;
  context.log("Updating system...");
  // The image's upgrade is no package transaction: bootc takes its own lock.
  const Command command = context.upgrade_image ? upgradeImageCommand(context.tools)
                                                : updateSystemCommand(context.tools);
  std::size_t index = context.upgrade_image ? issue(context, command, outcome)
                                            : issueTransaction(context, command, outcome);
  if (const std::optional<std::string>& error = outcome.commands[index].error) {
    context.log(fillFormat("Error updating system: %s\n", {*error}));
  } else {
    context.log("System updated!");
  }
  return outcome;
}

}  // namespace hostprep
