#include "common/logger.h"
#include "runner/package_commands.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

TaskResult updateRpmPackages(const Config& config, bool verbose, CommandRunner& runner) {
  logLine("Updating system...");
  Command command = updateSystemCommand(detectPackageTools(isFcos(config)));
  if (Status status = runner.run(command.program, command.args, verbose); !status) {
    logLine(fillFormat("Error updating system: %s\n", {status.error().text}));
    return {.failed = true};
  }
  logLine("System updated!");
  return {.progressed = true};
}

}  // namespace hostprep
