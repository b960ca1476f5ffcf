#include "runner/package_commands.h"
#include "tasks/actions.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {
namespace {

// Installation and removal are mirror images: which names are pending, the command they go to,
// and the lines around it.
struct PackageListTask {
  bool pending_when_installed;  // removal: only installed packages are pending
  const char* skipped;          // for a name that is not pending
  Command (*command)(PackageTools tools, const std::vector<std::string>& names);
  const char* announce;         // with the pending names
  const char* failed;           // with the pending names, or with the error's text
  bool failure_names_packages;  // which of the two `failed` is given
  const char* done;             // with the pending names, where it has a place for them
};

constexpr PackageListTask kInstall = {
    false,
    "Package '%s' is installed, skipping.",
    installPackagesCommand,
    "Installing packages: '%s'.",
    "Error installing packages: %s",
    true,
    "All packages successfully installed.",
};

constexpr PackageListTask kUninstall = {
    true,
    "Package '%s' is not installed, skipping.",
    removePackagesCommand,
    "Uninstalling packages: '%s'.",
    "Error uninstalling packages: %s",
    false,
    "Packages successfully uninstalled: '%s'.",
};

std::string joinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (&name != &names.front()) joined += ", ";
    joined += name;
  }
  return joined;
}

// Every pending name goes to one command: the package manager resolves them together, and a
// failure leaves nothing recorded so that the next run asks again.
TaskOutcome walkPackages(const PackageListTask& task, const TaskContext& context,
                         std::span<const std::string> names) {
  TaskOutcome outcome;
  std::vector<std::string> pending;
  for (const std::string& name : names) {
    if (isPackageInstalled(context.runner, name) == task.pending_when_installed) {
      pending.push_back(name);
      outcome.items.push_back({name});
    } else {
      outcome.items.push_back({name, ItemResult::kSkipped});
      context.log(fillFormat(task.skipped, {name}));
    }
  }
  if (pending.empty()) return outcome;

  std::string joined = joinNames(pending);
  context.log(fillFormat(task.announce, {joined}));
  std::size_t index = issueTransaction(context, task.command(context.tools, pending), outcome);
  const std::optional<std::string>& error = outcome.commands[index].error;
  for (ItemOutcome& item : outcome.items) {
    if (item.result == ItemResult::kSkipped) continue;
    item.result = error ? ItemResult::kFailed : ItemResult::kDone;
    item.command = index;
  }
  if (error) {
    context.log(fillFormat(task.failed, {task.failure_names_packages ? joined : *error}));
  } else {
    context.log(fillFormat(task.done, {joined}));
  }
  return outcome;
}

}  // namespace

TaskOutcome installRpmPackages(const TaskContext& context, std::span<const std::string> names) {
  return walkPackages(kInstall, context, names);
}

TaskOutcome uninstallRpmPackages(const TaskContext& context, std::span<const std::string> names) {
  return walkPackages(kUninstall, context, names);
}

}  // namespace hostprep
