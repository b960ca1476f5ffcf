#include "runner/package_commands.h"
#include "tasks/actions.h"
#include "tasks/item_loop.h"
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
TaskOutcome walkRepositories(const RepositoryTask& task, std::span<const std::string> names,
                             const TaskContext& context) {
  return forEachItem<std::string>(context, names, itself, [&](const std::string& name) {
    return ItemWork{fillFormat(task.announce, {name}), task.command(context.tools, name),
                    [&task, &name](const std::string& error) {
                      return fillFormat(task.failed, {name, error});
                    },
                    fillFormat(task.done, {name})};
  });
}

}  // namespace

TaskOutcome addRepositories(const TaskContext& context, std::span<const std::string> names) {
  return walkRepositories(kAdd, names, context);
}

TaskOutcome removeRepositories(const TaskContext& context, std::span<const std::string> names) {
  return walkRepositories(kRemove, names, context);
}

}  // namespace hostprep
