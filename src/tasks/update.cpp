#include "runner/package_commands.h"
#include "tasks/actions.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

TaskOutcome updateRpmPackages(const TaskContext& context) {
  // The update works on the whole system: one command and no items.
  TaskOutcome outcome;
  context.log("Updating system...");
  std::size_t index = issue(context, updateSystemCommand(context.tools), outcome);
  if (const std::optional<std::string>& error = outcome.commands[index].error) {
    context.log(fillFormat("Error updating system: %s\n", {*error}));
  } else {
    context.log("System updated!");
  }
  return outcome;
}

}  // namespace hostprep
