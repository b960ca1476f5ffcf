/*
 * Compares the host with a slot's items and returns one entry per item, in the order given: in
 * agreement, different with a sentence saying how, or untold. Repositories are answered by one
 * query for the whole list; packages, units and images are asked about one by one. A failed query
 * puts its error in cannot_tell and ends the pass, keeping the answers already gathered. The
 * functions outside the anonymous namespace fix the wanted state and are reached through the drift
 * column of kSlotActions.
 */
#include "tasks/drift.h"

#include <string_view>

#include "runner/host_queries.h"
#include "tasks/actions.h"

namespace hostprep {
namespace {

// The query got no answer at `names[from]`: it and the items after it stand untold.
void addUntold(std::span<const std::string> names, std::size_t from, DriftFound& found) {
  for (std::size_t i = from; i < names.size(); ++i) {
    found.items.push_back({.name = names[i], .matches = false, .told = false});
  }
}

DriftFound repositoriesDiffer(const HostView& host, std::span<const std::string> names,
                              bool want_enabled) {
  DriftFound found;
  // One answer covers every name, so a failure leaves the whole list untold, from index 0.
  Result<RepositoryStates> states = queryRepositories(host.runner, host.tools);
  if (!states) {
    found.cannot_tell = states.error();
    addUntold(names, 0, found);
    return found;
  }
  for (const std::string& name : names) {
    const bool enabled = states->enabled.contains(name);
    // A repository that is not configured at all also counts as not enabled, so it agrees when
    // want_enabled is false.
    if (enabled == want_enabled) {
      found.items.push_back({name});
      continue;
    }
    // ostree knows no disabled remotes: one it does not list is not there at all.
    const bool known = enabled || (states->disabled && states->disabled->contains(name));
    found.items.push_back({name, false,
                           "repository '" + name +
                               (enabled ? "' is enabled"
                                : known ? "' is not enabled"
                                        : "' is not configured on this host")});
  }
  return found;
}

DriftFound packagesDiffer(const HostView& host, std::span<const std::string> names,
                          bool want_installed) {
  DriftFound found;
  for (const std::string& name : names) {
    Result<bool> installed = queryPackageInstalled(host.runner, name);
    if (!installed) {
      found.cannot_tell = installed.error();
      // Each earlier name added exactly one item, so the item count is the index of the name that
      // failed. With names a, b, c and a failure at b, the count is 1: a keeps its answer, b and c
      // become untold.
      addUntold(names, found.items.size(), found);
      return found;
    }
    if (*installed == want_installed) {
      found.items.push_back({name});
      continue;
    }
    // Only a mismatch gets here, so the wanted state alone tells which way the host differs.
    found.items.push_back(
        {name, false,
         "package '" + name + (want_installed ? "' is not installed" : "' is installed")});
  }
  return found;
}

std::string_view stateName(UnitState state) {
  switch (state) {
    case UnitState::kEnabled:
      return "enabled";
    case UnitState::kDisabled:
      return "disabled";
    case UnitState::kMasked:
      return "masked";
    case UnitState::kStatic:
      return "static";
    case UnitState::kOther:
      break;
  }
  return "neither enabled, disabled nor masked";
}

// `fits` says which states agree with what the slot did.
DriftFound unitsDiffer(const HostView& host, std::span<const std::string> units,
                       bool (*fits)(UnitState)) {
  DriftFound found;
  for (const std::string& unit : units) {
    Result<UnitState> state = queryUnitState(host.runner, unit);
    if (!state) {
      found.cannot_tell = state.error();
      addUntold(units, found.items.size(), found);
      return found;
    }
    if (fits(*state)) {
      found.items.push_back({unit});
      continue;
    }
    // The text names the state found, not the one wanted, since `fits` may accept several.
    found.items.push_back(
        {unit, false, "unit '" + unit + "' is " + std::string(stateName(*state))});
  }
  return found;
}

}  // namespace

DriftFound repositoriesEnabledDrift(const HostView& host, std::span<const std::string> names) {
  return repositoriesDiffer(host, names, true);
}

DriftFound repositoriesDisabledDrift(const HostView& host, std::span<const std::string> names) {
  return repositoriesDiffer(host, names, false);
}

// An override is in place when its target is installed; its source may be gone or not.
DriftFound overrideTargetsDrift(const HostView& host, std::span<const OverridePair> pairs) {
  // The pairs are reduced to names in their own order, so the entries returned line up with the
  // pairs one to one.
  std::vector<std::string> targets;
  for (const OverridePair& pair : pairs) targets.push_back(itemName(pair));
  return packagesDiffer(host, targets, true);
}

DriftFound installedPackagesDrift(const HostView& host, std::span<const std::string> names) {
  return packagesDiffer(host, names, true);
}

DriftFound removedPackagesDrift(const HostView& host, std::span<const std::string> names) {
  return packagesDiffer(host, names, false);
}

DriftFound enabledUnitsDrift(const HostView& host, std::span<const std::string> units) {
  // A static unit has no install section to enable, so it can never report enabled and is accepted
  // as it is.
  return unitsDiffer(
      host, units, [](UnitState s) { return s == UnitState::kEnabled || s == UnitState::kStatic; });
}

DriftFound disabledUnitsDrift(const HostView& host, std::span<const std::string> units) {
  // Masked, static and other states all pass; only a unit that is enabled differs.
  return unitsDiffer(host, units, [](UnitState s) { return s != UnitState::kEnabled; });
}

DriftFound maskedUnitsDrift(const HostView& host, std::span<const std::string> units) {
  return unitsDiffer(host, units, [](UnitState s) { return s == UnitState::kMasked; });
}

DriftFound pulledImagesDrift(const HostView& host, std::span<const std::string> images) {
  DriftFound found;
  for (const std::string& image : images) {
    Result<bool> present = queryImagePresent(host.runner, image);
    if (!present) {
      found.cannot_tell = present.error();
      // As with packages, the item count is the index of the image whose query failed.
      addUntold(images, found.items.size(), found);
      return found;
    }
    if (*present) {
      found.items.push_back({image});
    } else {
      found.items.push_back({image, false, "image '" + image + "' is not present"});
    }
  }
  return found;
}

}  // namespace hostprep
