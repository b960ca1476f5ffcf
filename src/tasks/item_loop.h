#ifndef HOSTPREP_TASKS_ITEM_LOOP_H_
#define HOSTPREP_TASKS_ITEM_LOOP_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tasks/tasks.h"

namespace hostprep {

// One item's command and the lines around it.
struct ItemWork {
  std::string announce;  // logged before the command
  Command command;
  std::function<std::string(const std::string& error)> failed;  // the line that reports a failure
  std::string done = {};     // logged once it worked; "" for none
  bool transaction = false;  // a package transaction: issued once the package manager is free
};

// The loop of every task that works through a list one item at a time: announce, run, log a
// failure and go on with the next item. `work` gives an item's work, or nullopt for an item that
// is already in place (having logged why). `name` gives an item's name for the outcome.
template <typename Item>
TaskOutcome forEachItem(const TaskContext& context, std::span<const Item> items,
                        const std::function<std::string(const Item&)>& name,
                        const std::function<std::optional<ItemWork>(const Item&)>& work) {
  TaskOutcome outcome;
  for (const Item& item : items) {
    std::optional<ItemWork> step = work(item);
    if (!step) {
      outcome.items.push_back({name(item), ItemResult::kSkipped});
      continue;
    }
    context.log(step->announce);
    std::size_t index = step->transaction ? issueTransaction(context, step->command, outcome)
                                          : issue(context, step->command, outcome);
    const std::optional<std::string>& error = outcome.commands[index].error;
    outcome.items.push_back({name(item), error ? ItemResult::kFailed : ItemResult::kDone, index});
    if (error) {
      context.log(step->failed(*error));
    } else if (!step->done.empty()) {
      context.log(step->done);
    }
  }
  return outcome;
}

// The name of an item that is its own name.
inline std::string itself(const std::string& item) { return item; }

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_ITEM_LOOP_H_
