#ifndef HOSTPREP_CONFIG_SLOTS_H_
#define HOSTPREP_CONFIG_SLOTS_H_

// The slot registry: every task slot hostprep knows, with each of its facts written once. The
// status file's flags, the configuration's lists, the lint's known keys, the action switches
// that --all turns on, the run's order, the reboot rule, the closing report and the preview are
// all read from this one table.
//
// The table is data only: what each slot does to the host, its task and its drift query, stands
// in the action table of tasks/actions.h, which is checked against this one row by row. So code
// at any layer may read the registry at run time without reaching the tasks.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/status_record.h"

namespace hostprep {

// Where a slot's items stand in the configuration, of one kind of item: `fill` hands the list to
// the configuration's reader, which adds to it; `items` is the one way everything else reads it.
// A slot without a list has neither (and `present` false, which compile-time checks read: the
// address of a function is not compared there).
template <typename Item>
struct ListAccess {
  std::vector<Item>& (*fill)(Config& config) = nullptr;
  std::span<const Item> (*items)(const Config& config) = nullptr;
  bool present = false;
};

// A slot's list: of names, of override pairs, or none (the update works on the whole system).
struct ConfigList {
  ListAccess<std::string> names = {};
  ListAccess<OverridePair> pairs = {};

  constexpr ListKind kind() const {
    if (pairs.present) return ListKind::kPairs;
    return names.present ? ListKind::kNames : ListKind::kNone;
  }
};

// The items of a slot as its task and its drift query receive them: the configuration's list
// through the row, or a repair's narrowing of it. Only the span of the slot's kind is filled.
struct SlotItems {
  std::span<const std::string> names = {};
  std::span<const OverridePair> pairs = {};
};

// Whether a slot runs before the reboot decision (package work, which the reboot is for) or
// after it (work that needs no reboot and follows in the run after the reboot).
enum class Phase { kBeforeReboot, kAfterReboot };

// What a slot is on a host booted from a container image, where packages layered on the image
// stop the host's own image upgrades (image_mode in the configuration decides the rest).
enum class OnImageHost {
  kRuns,      // layers nothing: runs as on any host
  kUpdate,    // the system update: refused, or the image's own upgrade
  kLayering,  // layers packages on the image, or takes them out of it: refused unless asked for
};

struct Slot {
  std::string_view status_key;  // "RpmPackagesInstall"
  // The section and key under which it stands in both files: its flag in the status file, its
  // list in the configuration.
  std::string_view section;  // "rpm_packages"
  std::string_view key;      // "install"
  bool& (*recorded)(ConfigInit& record);
  ConfigList list;
  std::string_view option;        // the action switch that selects it (as does --all)
  std::string_view report_label;  // its line in the closing report (in kReportOrder's order)
  bool reboot_worthy;             // package work, after which a reboot is due
  Phase phase;
  OnImageHost on_image_host;
};

// The flag `Field` of the status file's section `Section`, as a plain function for the table.
template <auto Section, auto Field>
bool& recordFlag(ConfigInit& record) {
  return (record.*Section).*Field;
}

// The list `List` of the configuration's section `Section`, to fill and to read.
template <auto Section, auto List>
auto& fillList(Config& config) {
  return (config.*Section).*List;
}
template <auto Section, auto List>
auto readList(const Config& config) {
  return std::span((config.*Section).*List);
}
template <auto Section, auto List>
constexpr auto listAt() {
  using Item = typename std::remove_cvref_t<decltype(fillList<Section, List>(
      std::declval<Config&>()))>::value_type;
  return ListAccess<Item>{fillList<Section, List>, readList<Section, List>, true};
}

// In the run's order, which is also the status file's written order.
inline constexpr Slot kSlots[] = {
    {.status_key = "RpmRepositoriesAdd",
     .section = "rpm_repositories",
     .key = "add",
     .recorded = recordFlag<&ConfigInit::RpmRepositories, &RpmRepositoriesStatus::Add>,
     .list = {.names = listAt<&Config::RpmRepositories, &RpmRepositoriesConfig::Add>()},
     .option = "repo",
     .report_label = "Repositories added",
     .reboot_worthy = false,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "RpmRepositoriesRemove",
     .section = "rpm_repositories",
     .key = "remove",
     .recorded = recordFlag<&ConfigInit::RpmRepositories, &RpmRepositoriesStatus::Remove>,
     .list = {.names = listAt<&Config::RpmRepositories, &RpmRepositoriesConfig::Remove>()},
     .option = "repo",
     .report_label = "Repositories removed",
     .reboot_worthy = false,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "RpmPackagesUpdate",
     .section = "rpm_packages",
     .key = "update",
     .recorded = recordFlag<&ConfigInit::RpmPackages, &RpmPackagesStatus::Update>,
     .list = {},
     .option = "update",
     .report_label = "Packages updated",
     .reboot_worthy = true,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kUpdate},
    {.status_key = "RpmPackagesOverride",
     .section = "rpm_packages",
     .key = "override",
     .recorded = recordFlag<&ConfigInit::RpmPackages, &RpmPackagesStatus::Override>,
     .list = {.pairs = listAt<&Config::RpmPackages, &RpmPackagesConfig::Override>()},
     .option = "override",
     .report_label = "Packages overridden",
     .reboot_worthy = true,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kLayering},
    {.status_key = "RpmPackagesInstall",
     .section = "rpm_packages",
     .key = "install",
     .recorded = recordFlag<&ConfigInit::RpmPackages, &RpmPackagesStatus::Install>,
     .list = {.names = listAt<&Config::RpmPackages, &RpmPackagesConfig::Install>()},
     .option = "install",
     .report_label = "Packages installed",
     .reboot_worthy = true,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kLayering},
    {.status_key = "RpmPackagesUninstall",
     .section = "rpm_packages",
     .key = "uninstall",
     .recorded = recordFlag<&ConfigInit::RpmPackages, &RpmPackagesStatus::Uninstall>,
     .list = {.names = listAt<&Config::RpmPackages, &RpmPackagesConfig::Uninstall>()},
     .option = "uninstall",
     .report_label = "Packages uninstalled",
     .reboot_worthy = true,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kLayering},
    {.status_key = "SystemdUnitsEnable",
     .section = "systemd_units",
     .key = "enable",
     .recorded = recordFlag<&ConfigInit::SystemdUnits, &SystemdUnitsStatus::Enable>,
     .list = {.names = listAt<&Config::SystemdUnits, &SystemdUnitsConfig::Enable>()},
     .option = "units",
     .report_label = "Systemd units enabled",
     .reboot_worthy = false,
     .phase = Phase::kAfterReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "SystemdUnitsDisable",
     .section = "systemd_units",
     .key = "disable",
     .recorded = recordFlag<&ConfigInit::SystemdUnits, &SystemdUnitsStatus::Disable>,
     .list = {.names = listAt<&Config::SystemdUnits, &SystemdUnitsConfig::Disable>()},
     .option = "units",
     .report_label = "Systemd units disabled",
     .reboot_worthy = false,
     .phase = Phase::kAfterReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "SystemdUnitsMask",
     .section = "systemd_units",
     .key = "mask",
     .recorded = recordFlag<&ConfigInit::SystemdUnits, &SystemdUnitsStatus::Mask>,
     .list = {.names = listAt<&Config::SystemdUnits, &SystemdUnitsConfig::Mask>()},
     .option = "units",
     .report_label = "Systemd units masked",
     .reboot_worthy = false,
     .phase = Phase::kAfterReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "DockerImagesPull",
     .section = "docker_images",
     .key = "pull",
     .recorded = recordFlag<&ConfigInit::DockerImages, &DockerImagesStatus::Pull>,
     .list = {.names = listAt<&Config::DockerImages, &DockerImagesConfig::Pull>()},
     .option = "images",
     .report_label = "Docker images pulled",
     .reboot_worthy = false,
     .phase = Phase::kAfterReboot,
     .on_image_host = OnImageHost::kRuns},
};

inline constexpr std::size_t kSlotCount = std::size(kSlots);

// The closing report's order, which is not the run's: each slot's status key once.
inline constexpr std::string_view kReportOrder[] = {
    "RpmRepositoriesAdd",   "RpmRepositoriesRemove", "RpmPackagesUpdate",  "RpmPackagesInstall",
    "RpmPackagesUninstall", "RpmPackagesOverride",   "SystemdUnitsEnable", "SystemdUnitsDisable",
    "SystemdUnitsMask",     "DockerImagesPull",
};

// Which names of a slot's list a contradiction compares: the names of a list of names, or one
// side of each override pair.
enum class ListSide { kNames, kFrom, kTo };

struct ListNames {
  std::string_view status_key;
  ListSide side = ListSide::kNames;
};

// Two lists that must not hold the same name: the conflict check's table. For each name of
// `first` that `second` holds, in `first`'s order, one line per time `second` holds it (once,
// where `once` says so):
//   Fatal: <noun> '<name>' is scheduled in <where>; this may cause conflicts.
struct Contradiction {
  ListNames first;
  ListNames second;
  std::string_view noun;
  std::string_view where;
  bool once = false;
};

// In the order the check reports them.
inline constexpr Contradiction kContradictions[] = {
    {{"RpmPackagesInstall"}, {"RpmPackagesUninstall"}, "Package", "'install' and 'uninstall'"},
    {{"RpmPackagesInstall"},
     {"RpmPackagesOverride", ListSide::kTo},
     "Package",
     "'install' and 'override: to' sections"},
    {{"RpmPackagesInstall"},
     {"RpmPackagesOverride", ListSide::kFrom},
     "Package",
     "'install' and 'override: from' sections"},
    {{"RpmPackagesUninstall"},
     {"RpmPackagesOverride", ListSide::kTo},
     "Package",
     "'uninstall' and 'override: to' sections"},
    {{"RpmPackagesUninstall"},
     {"RpmPackagesOverride", ListSide::kFrom},
     "Package",
     "'uninstall' and 'override: from' sections"},
    // One line per entry, however many entries have its target as their source.
    {{"RpmPackagesOverride", ListSide::kTo},
     {"RpmPackagesOverride", ListSide::kFrom},
     "Package",
     "'to' section for installation and removal sections 'from'",
     true},
    {{"SystemdUnitsEnable"}, {"SystemdUnitsDisable"}, "Unit", "'disabled' and 'enabled'"},
};

// The slot whose status key is `status_key` (exact), or nullptr.
constexpr const Slot* findSlot(std::string_view status_key) {
  for (const Slot& slot : kSlots) {
    if (slot.status_key == status_key) return &slot;
  }
  return nullptr;
}

// The slot as the operator knows it, and as the configuration's line numbers are keyed: its
// section and key ("rpm_packages.install").
std::string slotName(const Slot& slot);

// The name of a slot's list as Config::Lines keys it and messages give it: the slot's name for a
// list of names, with ".from" or ".to" after it for one side of the overrides.
std::string listName(const Slot& slot, ListSide side);

// The slot's items in `config`, through the row's list.
SlotItems itemsOf(const Slot& slot, const Config& config);

// The registry's own promises, checked where the table stands.
consteval bool reportOrderNamesEachSlotOnce() {
  if (std::size(kReportOrder) != kSlotCount) return false;
  for (const Slot& slot : kSlots) {
    std::size_t named = 0;
    for (std::string_view key : kReportOrder) named += key == slot.status_key ? 1 : 0;
    if (named != 1) return false;
  }
  return true;
}
static_assert(reportOrderNamesEachSlotOnce(), "the report order names each slot once");

// A contradiction names lists that the registry has, each of the kind it compares.
// (A loop rather than findSlot(): a sanitizing build does not compare addresses in a constant
// expression.)
consteval bool namesAList(const ListNames& names) {
  for (const Slot& slot : kSlots) {
    if (slot.status_key != names.status_key) continue;
    return slot.list.kind() ==
           (names.side == ListSide::kNames ? ListKind::kNames : ListKind::kPairs);
  }
  return false;
}
consteval bool contradictionsNameLists() {
  for (const Contradiction& contradiction : kContradictions) {
    if (!namesAList(contradiction.first) || !namesAList(contradiction.second)) return false;
  }
  return true;
}
static_assert(contradictionsNameLists(), "each contradiction compares two lists of the registry");

consteval bool phasesInOrder() {
  bool after = false;
  for (const Slot& slot : kSlots) {
    if (after && slot.phase == Phase::kBeforeReboot) return false;
    after = slot.phase == Phase::kAfterReboot;
  }
  return true;
}
static_assert(phasesInOrder(), "the slots before the reboot decision come first");

// Package work is what an image-mode host refuses; nothing else may be refused there.
consteval bool imageHostRefusesPackageWorkOnly() {
  for (const Slot& slot : kSlots) {
    if ((slot.on_image_host != OnImageHost::kRuns) != slot.reboot_worthy) return false;
  }
  return true;
}
static_assert(imageHostRefusesPackageWorkOnly(), "an image-mode host refuses package work only");

// The status file writes a section's header once, before its first flag.
consteval bool sectionsTogether() {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    for (std::size_t j = i + 2; j < kSlotCount; ++j) {
      if (kSlots[i].section == kSlots[j].section && kSlots[j - 1].section != kSlots[i].section) {
        return false;
      }
    }
  }
  return true;
}
static_assert(sectionsTogether(), "the slots of one section stand together");

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_SLOTS_H_
