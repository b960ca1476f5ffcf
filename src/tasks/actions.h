#ifndef HOSTPREP_TASKS_ACTIONS_H_
#define HOSTPREP_TASKS_ACTIONS_H_

// What each slot of the registry (config/slots.h) does to the host: its task, and the drift query
// that asks whether what it did is still in place. The registry holds the data; this table holds
// the actions, one row per registry row in the same order, checked against it below. Each task
// and query receives its slot's items from the row (itemsOf()), so that the row's list is the one
// way a slot's items are read, by a first run and by a repair alike.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.h"
#include "config/slots.h"
#include "tasks/drift.h"
#include "tasks/tasks.h"

namespace hostprep {

// A task of a slot without items (the update works on the whole system), of a list of names, or
// of the override pairs.
using WholeTask = TaskOutcome (*)(const TaskContext& context);
using NamesTask = TaskOutcome (*)(const TaskContext& context, std::span<const std::string> names);
using PairsTask = TaskOutcome (*)(const TaskContext& context, std::span<const OverridePair> pairs);
using SlotTask = std::variant<WholeTask, NamesTask, PairsTask>;

// A drift query of a list of names or of the override pairs; kNotCompared for a slot that is not
// compared with the host (the update: newer packages are a question for the next update, not
// drift).
using NamesDrift = DriftFound (*)(const HostView& host, std::span<const std::string> names);
using PairsDrift = DriftFound (*)(const HostView& host, std::span<const OverridePair> pairs);
using DriftQuery = std::variant<std::monostate, NamesDrift, PairsDrift>;
inline constexpr std::monostate kNotCompared{};

// repositories.cpp
TaskOutcome addRepositories(const TaskContext& context, std::span<const std::string> names);
TaskOutcome removeRepositories(const TaskContext& context, std::span<const std::string> names);
// update.cpp
TaskOutcome updateRpmPackages(const TaskContext& context);
// overrides.cpp
TaskOutcome overrideRpmPackages(const TaskContext& context, std::span<const OverridePair> pairs);
// packages.cpp
TaskOutcome installRpmPackages(const TaskContext& context, std::span<const std::string> names);
TaskOutcome uninstallRpmPackages(const TaskContext& context, std::span<const std::string> names);
// units.cpp
TaskOutcome enableSystemdUnits(const TaskContext& context, std::span<const std::string> units);
TaskOutcome disableSystemdUnits(const TaskContext& context, std::span<const std::string> units);
TaskOutcome maskSystemdUnits(const TaskContext& context, std::span<const std::string> units);
// images.cpp
TaskOutcome pullDockerImages(const TaskContext& context, std::span<const std::string> images);

// drift.cpp
DriftFound repositoriesEnabledDrift(const HostView& host, std::span<const std::string> names);
DriftFound repositoriesDisabledDrift(const HostView& host, std::span<const std::string> names);
DriftFound overrideTargetsDrift(const HostView& host, std::span<const OverridePair> pairs);
DriftFound installedPackagesDrift(const HostView& host, std::span<const std::string> names);
DriftFound removedPackagesDrift(const HostView& host, std::span<const std::string> names);
DriftFound enabledUnitsDrift(const HostView& host, std::span<const std::string> units);
DriftFound disabledUnitsDrift(const HostView& host, std::span<const std::string> units);
DriftFound maskedUnitsDrift(const HostView& host, std::span<const std::string> units);
DriftFound pulledImagesDrift(const HostView& host, std::span<const std::string> images);

struct SlotActions {
  std::string_view status_key;  // the registry row it belongs to
  SlotTask task;
  DriftQuery drift;
};

// In the registry's order.
inline constexpr SlotActions kSlotActions[] = {
    {"RpmRepositoriesAdd", addRepositories, repositoriesEnabledDrift},
    {"RpmRepositoriesRemove", removeRepositories, repositoriesDisabledDrift},
    {"RpmPackagesUpdate", updateRpmPackages, kNotCompared},
    {"RpmPackagesOverride", overrideRpmPackages, overrideTargetsDrift},
    {"RpmPackagesInstall", installRpmPackages, installedPackagesDrift},
    {"RpmPackagesUninstall", uninstallRpmPackages, removedPackagesDrift},
    {"SystemdUnitsEnable", enableSystemdUnits, enabledUnitsDrift},
    {"SystemdUnitsDisable", disableSystemdUnits, disabledUnitsDrift},
    {"SystemdUnitsMask", maskSystemdUnits, maskedUnitsDrift},
    {"DockerImagesPull", pullDockerImages, pulledImagesDrift},
};

// The row's list kind as an alternative of SlotTask and of DriftQuery: none, names, pairs.
consteval std::size_t alternativeOf(ListKind kind) {
  return kind == ListKind::kPairs ? 2 : kind == ListKind::kNames ? 1 : 0;
}

consteval bool actionsFollowTheRegistry() {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const SlotActions& actions = kSlotActions[i];
    const std::size_t kind = alternativeOf(kSlots[i].list.kind());
    if (actions.status_key != kSlots[i].status_key || actions.task.index() != kind) return false;
    if (actions.drift.index() != 0 && actions.drift.index() != kind) return false;
  }
  return true;
}
static_assert(std::size(kSlotActions) == kSlotCount, "one row of actions per registry row");
static_assert(actionsFollowTheRegistry(),
              "each row of actions stands where its registry row does and takes that row's items");

// `slot`'s task on `items`: the row's list of the configuration (itemsOf()), or a repair's
// narrowing of it.
TaskOutcome runTask(const Slot& slot, const TaskContext& context, const SlotItems& items);

// Whether `slot` has a drift query.
bool comparedWithHost(const Slot& slot);

// `slot`'s drift query on `items`; for a slot without one (comparedWithHost() false), nothing
// found.
DriftFound askDrift(const Slot& slot, const HostView& host, const SlotItems& items);

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_ACTIONS_H_
