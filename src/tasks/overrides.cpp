#include "runner/package_commands.h"
#include "tasks/actions.h"
#include "tasks/item_loop.h"
#include "tasks/log_format.h"
#include "tasks/tasks.h"

namespace hostprep {

TaskOutcome overrideRpmPackages(const TaskContext& context, std::span<const OverridePair> pairs) {
  if (pairs.empty()) {
    context.log("No RPM package overrides defined, skipping.");
    return {};
  }
  return forEachItem<OverridePair>(
      context, pairs, [](const OverridePair& pair) { return itemName(pair); },
      [&context](const OverridePair& pair) -> std::optional<ItemWork> {
        context.log(fillFormat("Overriding package '%s' with '%s'.", {pair.From, pair.To}));
        // Only the target is asked about: a swap whose source is already gone is still worth
        // trying, and the package manager decides what it means.
        if (isPackageInstalled(context.runner, pair.To)) {
          context.log(fillFormat("Package '%s' is installed, skipping.", {pair.To}));
          return std::nullopt;
        }
        return ItemWork{fillFormat("Package '%s' is not installed, installing...", {pair.To}),
                        swapPackageCommand(context.tools, pair.From, pair.To),
                        [&pair](const std::string& error) {
                          return fillFormat("Error installing package '%s': %s", {pair.To, error});
                        },
                        fillFormat("Package '%s' installed!", {pair.To}),
                        /*transaction=*/true};
      });
}

}  // namespace hostprep
