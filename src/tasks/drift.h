#ifndef HOSTPREP_TASKS_DRIFT_H_
#define HOSTPREP_TASKS_DRIFT_H_

// What the drift queries of the action table (tasks/actions.h) find: whether what a recorded slot
// did is still in place. They only ask (rpm -q, the repository list, systemctl is-enabled, docker
// image inspect) and never change the host.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "runner/command_runner.h"
#include "runner/package_commands.h"

namespace hostprep {

// What a drift query reads besides its items: the runner its questions go through and the host's
// package tools.
struct HostView {
  CommandRunner& runner;
  PackageTools tools;
};

// One item as the host shows it: whether it still matches, and if not, how it differs
// ("package 'htop' is not installed"). An item that the query could not tell about is `told`
// false (and does not match).
struct ItemState {
  std::string name;
  bool matches = true;
  std::string difference = {};
  bool told = true;
};

// The items of the slot's list, in the configuration's order. A question that got no answer
// ends the query: `cannot_tell` says why, and that item and the ones after it, not asked, stand
// untold.
struct DriftFound {
  std::vector<ItemState> items;
  std::optional<Error> cannot_tell = std::nullopt;
};

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_DRIFT_H_
