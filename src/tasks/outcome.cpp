/*
 * Runs a task's commands and records them in its TaskOutcome, where a command without an error
 * text counts as having worked. Items point to their command by its index in that list, so issue()
 * and issueTransaction() each append exactly one entry and return its position.
 */
#include <algorithm>

#include "tasks/lock_wait.h"
#include "tasks/tasks.h"

namespace hostprep {

// Can be true together with failed(), when some commands worked and others did not; with no
// commands both are false.
bool TaskOutcome::progressed() const {
  return std::any_of(commands.begin(), commands.end(),
                     [](const CommandOutcome& command) { return !command.error; });
}

bool TaskOutcome::failed() const {
  return std::any_of(commands.begin(), commands.end(),
                     [](const CommandOutcome& command) { return command.error.has_value(); });
}

const std::string* TaskOutcome::errorOf(const ItemOutcome& item) const {
  if (!item.command || *item.command >= commands.size()) return nullptr;
  const std::optional<std::string>& error = commands[*item.command].error;
  return error ? &*error : nullptr;
}

std::size_t issue(const TaskContext& context, const Command& command, TaskOutcome& outcome) {
  Status status = context.runner.run(command.program, command.args, context.verbose);
  outcome.commands.push_back({command});
  if (!status) outcome.commands.back().error = status.error().text;
  return outcome.commands.size() - 1;
}

std::size_t issueTransaction(const TaskContext& context, const Command& command,
                             TaskOutcome& outcome) {
  if (context.package_lock != nullptr) {
    if (Status free = context.package_lock->untilFree(); !free) {
      // Nothing ran, but the command is still recorded, with the wait's error, so callers handle
      // it like any failed command.
      outcome.commands.push_back({command, free.error().text});
      return outcome.commands.size() - 1;
    }
  }
  return issue(context, command, outcome);
}

}  // namespace hostprep
