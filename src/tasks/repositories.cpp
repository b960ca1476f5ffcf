#include "common/logger.h"
#include "runner/package_commands.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {
namespace {

struct RepositoryTask {
  Command (*command)(PackageTools tools, const std::string& repository);
  const char* announce;
  const char* failed;
  const char* done;
};

constexpr RepositoryTask kAdd = {
    enableRepositoryCommand,
    "Repository '%s' is not enabled, enabling...",
    "Error enabling repository '%s': %s",
    "Repository '%s' enabled!",
};

constexpr RepositoryTask kRemove = {
    disableRepositoryCommand,
    "Repository '%s' is enabled, disabling...",
    "Error disabling repository '%s': %s",
    "Repository '%s' disabled!",
};

// The announcement is logged without asking the tool first: enabling an enabled repository (or
// disabling a disabled one) is harmless, and the tool is the only judge of the outcome anyway.
TaskResult walkRepositories(const RepositoryTask& task, const std::vector<std::string>& names,
                            PackageTools tools, bool verbose, CommandRunner& runner) {
  TaskResult result;
  for (const std::string& name : names) {
    logLine(fillFormat(task.announce, {name}));
    Command command = task.command(tools, name);
    if (Status status = runner.run(command.program, command.args, verbose); !status) {
      logLine(fillFormat(task.failed, {name, status.error().text}));
      result.failed = true;
      continue;
    }
    logLine(fillFormat(task.done, {name}));
    result.progressed = true;
  }
  return result;
}

}  // namespace

TaskResult addRepositories(const Config& config, bool verbose, CommandRunner& runner) {
  return walkRepositories(kAdd, config.RpmRepositories.Add, detectPackageTools(isFcos(config)),
                          verbose, runner);
}

TaskResult removeRepositories(const Config& config, bool verbose, CommandRunner& runner) {
  return walkRepositories(kRemove, config.RpmRepositories.Remove,
                          detectPackageTools(isFcos(config)), verbose, runner);
}

}  // namespace hostprep
