#include "common/logger.h"
#include "runner/package_commands.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

TaskResult overrideRpmPackages(const Config& config, bool verbose, CommandRunner& runner) {
  const std::vector<OverridePair>& pairs = config.RpmPackages.Override;
  if (pairs.empty()) {
    logLine("No RPM package overrides defined, skipping.");
    return {};
  }
  PackageTools tools = detectPackageTools(isFcos(config));
  TaskResult result;
  for (const OverridePair& pair : pairs) {
    logLine(fillFormat("Overriding package '%s' with '%s'.", {pair.From, pair.To}));
    // Only the target is asked about: a swap whose source is already gone is still worth
    // trying, and the package manager decides what it means.
    if (isPackageInstalled(runner, pair.To)) {
      logLine(fillFormat("Package '%s' is installed, skipping.", {pair.To}));
      continue;
    }
    logLine(fillFormat("Package '%s' is not installed, installing...", {pair.To}));
    Command command = swapPackageCommand(tools, pair.From, pair.To);
    if (Status status = runner.run(command.program, command.args, verbose); !status) {
      logLine(fillFormat("Error installing package '%s': %s", {pair.To, status.error().text}));
      result.failed = true;
      continue;
    }
    logLine(fillFormat("Package '%s' installed!", {pair.To}));
    result.progressed = true;
  }
  return result;
}

}  // namespace hostprep
