#include "common/logger.h"
#include "runner/package_commands.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {
namespace {

std::string joinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (&name != &names.front()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

// Both tasks hand every pending name to one command: the package manager resolves them
// together, and a failure leaves nothing recorded so that the next run asks again.

TaskResult installRpmPackages(const Config& config, bool verbose, CommandRunner& runner) {
  std::vector<std::string> pending;
  for (const std::string& name : config.RpmPackages.Install) {
    if (isPackageInstalled(runner, name)) {
      logLine(fillFormat("Package '%s' is installed, skipping.", {name}));
    } else {
      pending.push_back(name);
    }
  }
  if (pending.empty()) return {};

  std::string joined = joinNames(pending);
  Command command = installPackagesCommand(detectPackageTools(isFcos(config)), pending);
  logLine(fillFormat("Installing packages: '%s'.", {joined}));
  if (!runner.run(command.program, command.args, verbose)) {
    logLine(fillFormat("Error installing packages: %s", {joined}));
    return {.failed = true};
  }
  logLine("All packages successfully installed.");
  return {.progressed = true};
}

TaskResult uninstallRpmPackages(const Config& config, bool verbose, CommandRunner& runner) {
  std::vector<std::string> pending;
  for (const std::string& name : config.RpmPackages.Uninstall) {
    if (isPackageInstalled(runner, name)) {
      pending.push_back(name);
    } else {
      logLine(fillFormat("Package '%s' is not installed, skipping.", {name}));
    }
  }
  if (pending.empty()) return {};

  std::string joined = joinNames(pending);
  Command command = removePackagesCommand(detectPackageTools(isFcos(config)), pending);
  logLine(fillFormat("Uninstalling packages: '%s'.", {joined}));
  if (Status status = runner.run(command.program, command.args, verbose); !status) {
    logLine(fillFormat("Error uninstalling packages: %s", {status.error().text}));
    return {.failed = true};
  }
  logLine(fillFormat("Packages successfully uninstalled: '%s'.", {joined}));
  return {.progressed = true};
}

}  // namespace hostprep
