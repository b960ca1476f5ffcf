#ifndef HOSTPREP_TASKS_ITEM_LOOP_H_
#define HOSTPREP_TASKS_ITEM_LOOP_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "tasks/tasks.h"

namespace hostprep {

// One item's command and the lines around it.
struct ItemWork {
  std::string announce;  // logged before the command
  Command command;
  std::function<std::string(const Error&)> failed;  // the line that reports a failure
  std::string done = {};                            // logged once it worked; "" for none
};

// The loop of every task that works through a list one item at a time: announce, run, log a
// failure and go on with the next item. `work` gives an item's work, or nullopt for an item with
// nothing to run (having logged why). Progress when any command worked, failed when any failed.
template <typename Item>
TaskOutcome forEachItem(const TaskContext& context, const std::vector<Item>& items,
                        const std::function<std::optional<ItemWork>(const Item&)>& work) {
  TaskOutcome result;
  for (const Item& item : items) {
    std::optional<ItemWork> step = work(item);
    if (!step) continue;
    logLine(step->announce);
    Status status = context.runner.run(step->command.program, step->command.args, context.verbose);
    if (!status) {
      logLine(step->failed(status.error()));
      result.failed = true;
      continue;
    }
    if (!step->done.empty()) logLine(step->done);
    result.progressed = true;
  }
  return result;
}

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_ITEM_LOOP_H_
