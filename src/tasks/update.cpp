#include "common/logger.h"
#include "runner/package_commands.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

TaskOutcome updateRpmPackages(const TaskContext& context) {
  logLine("Updating system...");
  Command command = updateSystemCommand(context.tools);
  if (Status status = context.runner.run(command.program, command.args, context.verbose); !status) {
    logLine(fillFormat("Error updating system: %s\n", {status.error().text}));
    return {.failed = true};
  }
  logLine("System updated!");
  return {.progressed = true};
}

}  // namespace hostprep
