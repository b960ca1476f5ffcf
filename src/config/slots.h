#ifndef HOSTPREP_CONFIG_SLOTS_H_
#define HOSTPREP_CONFIG_SLOTS_H_

// The slot registry: every task slot hostprep knows, with each of its facts written once. The
// status file's flags, the configuration's lists, the lint's known keys, the action switches
// that --all turns on, the run's order, the reboot rule, the closing report and the preview are
// all read from this one table.
//
// Code below the driver (the configuration and status file readers, the command line) reads the
// table only at compile time, through slotColumn() and the like, so that it neither calls nor
// links the tasks and queries named here; the driver walks the table at run time.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/config.h"
#include "config/status_record.h"

namespace hostprep {

// Defined in tasks/: what a task works with and what it did, and what a drift query reads and
// finds.
struct TaskContext;
struct TaskOutcome;
struct HostView;
struct DriftFound;

// A task: reads its part of the configuration, issues its commands and says per item what it
// did.
using Task = TaskOutcome (*)(const TaskContext& context);
// Asks the host whether what a recorded slot did is still in place; nullptr for a slot that is
// not compared (the update: newer packages are a question for the next update, not drift).
using DriftQuery = DriftFound (*)(const HostView& host);

// repositories.cpp
TaskOutcome addRepositories(const TaskContext& context);
TaskOutcome removeRepositories(const TaskContext& context);
// update.cpp
TaskOutcome updateRpmPackages(const TaskContext& context);
// overrides.cpp
TaskOutcome overrideRpmPackages(const TaskContext& context);
// packages.cpp
TaskOutcome installRpmPackages(const TaskContext& context);
TaskOutcome uninstallRpmPackages(const TaskContext& context);
// units.cpp
TaskOutcome enableSystemdUnits(const TaskContext& context);
TaskOutcome disableSystemdUnits(const TaskContext& context);
TaskOutcome maskSystemdUnits(const TaskContext& context);
// images.cpp
TaskOutcome pullDockerImages(const TaskContext& context);

// drift.cpp
DriftFound repositoriesEnabledDrift(const HostView& host);
DriftFound repositoriesDisabledDrift(const HostView& host);
DriftFound overrideTargetsDrift(const HostView& host);
DriftFound installedPackagesDrift(const HostView& host);
DriftFound removedPackagesDrift(const HostView& host);
DriftFound enabledUnitsDrift(const HostView& host);
DriftFound disabledUnitsDrift(const HostView& host);
DriftFound maskedUnitsDrift(const HostView& host);
DriftFound pulledImagesDrift(const HostView& host);

// Where a slot's items stand in the configuration: a list of names, the override list of pairs,
// or nothing (the update works on the whole system).
struct ConfigList {
  std::vector<std::string>& (*names)(Config& config) = nullptr;
  std::vector<OverridePair>& (*pairs)(Config& config) = nullptr;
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
  std::string_view option;  // the action switch that selects it (as does --all)
  Task task;
  DriftQuery drift;
  std::string_view report_label;  // its line in the closing report
  int report_position;            // the report's own order, from 0
  bool reboot_worthy;             // package work, after which a reboot is due
  Phase phase;
  OnImageHost on_image_host;
};

// The flag `Field` of the status file's section `Section`, as a plain function for the table.
template <auto Section, auto Field>
bool& recordFlag(ConfigInit& record) {
  return (record.*Section).*Field;
}

// The list `List` of the configuration's section `Section`.
template <auto Section, auto List>
auto& configList(Config& config) {
  return (config.*Section).*List;
}

// In the run's order, which is also the status file's written order.
inline constexpr Slot kSlots[] = {
    {.status_key = "RpmRepositoriesAdd",
     .section = "rpm_repositories",
     .key = "add",
     .recorded = recordFlag<&ConfigInit::RpmRepositories, &RpmRepositoriesStatus::Add>,
     .list = {.names = configList<&Config::RpmRepositories, &RpmRepositoriesConfig::Add>},
     .option = "repo",
     .task = addRepositories,
     .drift = repositoriesEnabledDrift,
     .report_label = "Repositories added",
     .report_position = 0,
     .reboot_worthy = false,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "RpmRepositoriesRemove",
     .section = "rpm_repositories",
     .key = "remove",
     .recorded = recordFlag<&ConfigInit::RpmRepositories, &RpmRepositoriesStatus::Remove>,
     .list = {.names = configList<&Config::RpmRepositories, &RpmRepositoriesConfig::Remove>},
     .option = "repo",
     .task = removeRepositories,
     .drift = repositoriesDisabledDrift,
     .report_label = "Repositories removed",
     .report_position = 1,
     .reboot_worthy = false,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "RpmPackagesUpdate",
     .section = "rpm_packages",
     .key = "update",
     .recorded = recordFlag<&ConfigInit::RpmPackages, &RpmPackagesStatus::Update>,
     .list = {},
     .option = "update",
     .task = updateRpmPackages,
     .drift = nullptr,
     .report_label = "Packages updated",
     .report_position = 2,
     .reboot_worthy = true,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kUpdate},
    {.status_key = "RpmPackagesOverride",
     .section = "rpm_packages",
     .key = "override",
     .recorded = recordFlag<&ConfigInit::RpmPackages, &RpmPackagesStatus::Override>,
     .list = {.pairs = configList<&Config::RpmPackages, &RpmPackagesConfig::Override>},
     .option = "override",
     .task = overrideRpmPackages,
     .drift = overrideTargetsDrift,
     .report_label = "Packages overridden",
     .report_position = 5,
     .reboot_worthy = true,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kLayering},
    {.status_key = "RpmPackagesInstall",
     .section = "rpm_packages",
     .key = "install",
     .recorded = recordFlag<&ConfigInit::RpmPackages, &RpmPackagesStatus::Install>,
     .list = {.names = configList<&Config::RpmPackages, &RpmPackagesConfig::Install>},
     .option = "install",
     .task = installRpmPackages,
     .drift = installedPackagesDrift,
     .report_label = "Packages installed",
     .report_position = 3,
     .reboot_worthy = true,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kLayering},
    {.status_key = "RpmPackagesUninstall",
     .section = "rpm_packages",
     .key = "uninstall",
     .recorded = recordFlag<&ConfigInit::RpmPackages, &RpmPackagesStatus::Uninstall>,
     .list = {.names = configList<&Config::RpmPackages, &RpmPackagesConfig::Uninstall>},
     .option = "uninstall",
     .task = uninstallRpmPackages,
     .drift = removedPackagesDrift,
     .report_label = "Packages uninstalled",
     .report_position = 4,
     .reboot_worthy = true,
     .phase = Phase::kBeforeReboot,
     .on_image_host = OnImageHost::kLayering},
    {.status_key = "SystemdUnitsEnable",
     .section = "systemd_units",
     .key = "enable",
     .recorded = recordFlag<&ConfigInit::SystemdUnits, &SystemdUnitsStatus::Enable>,
     .list = {.names = configList<&Config::SystemdUnits, &SystemdUnitsConfig::Enable>},
     .option = "units",
     .task = enableSystemdUnits,
     .drift = enabledUnitsDrift,
     .report_label = "Systemd units enabled",
     .report_position = 6,
     .reboot_worthy = false,
     .phase = Phase::kAfterReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "SystemdUnitsDisable",
     .section = "systemd_units",
     .key = "disable",
     .recorded = recordFlag<&ConfigInit::SystemdUnits, &SystemdUnitsStatus::Disable>,
     .list = {.names = configList<&Config::SystemdUnits, &SystemdUnitsConfig::Disable>},
     .option = "units",
     .task = disableSystemdUnits,
     .drift = disabledUnitsDrift,
     .report_label = "Systemd units disabled",
     .report_position = 7,
     .reboot_worthy = false,
     .phase = Phase::kAfterReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "SystemdUnitsMask",
     .section = "systemd_units",
     .key = "mask",
     .recorded = recordFlag<&ConfigInit::SystemdUnits, &SystemdUnitsStatus::Mask>,
     .list = {.names = configList<&Config::SystemdUnits, &SystemdUnitsConfig::Mask>},
     .option = "units",
     .task = maskSystemdUnits,
     .drift = maskedUnitsDrift,
     .report_label = "Systemd units masked",
     .report_position = 8,
     .reboot_worthy = false,
     .phase = Phase::kAfterReboot,
     .on_image_host = OnImageHost::kRuns},
    {.status_key = "DockerImagesPull",
     .section = "docker_images",
     .key = "pull",
     .recorded = recordFlag<&ConfigInit::DockerImages, &DockerImagesStatus::Pull>,
     .list = {.names = configList<&Config::DockerImages, &DockerImagesConfig::Pull>},
     .option = "images",
     .task = pullDockerImages,
     .drift = pulledImagesDrift,
     .report_label = "Docker images pulled",
     .report_position = 9,
     .reboot_worthy = false,
     .phase = Phase::kAfterReboot,
     .on_image_host = OnImageHost::kRuns},
};

inline constexpr std::size_t kSlotCount = std::size(kSlots);

// The column `Column` of every slot, in the table's order, as a constant array: the form in
// which code below the driver reads the registry.
template <auto Column>
constexpr auto slotColumn() {
  using Value = std::remove_cvref_t<decltype(kSlots[0].*Column)>;
  std::array<Value, kSlotCount> column{};
  for (std::size_t i = 0; i < kSlotCount; ++i) column[i] = kSlots[i].*Column;
  return column;
}

// The registry's own promises, checked where the table stands.
consteval bool reportPositionsArePermutation() {
  std::array<bool, kSlotCount> taken{};
  for (const Slot& slot : kSlots) {
    if (slot.report_position < 0 || static_cast<std::size_t>(slot.report_position) >= kSlotCount ||
        taken[static_cast<std::size_t>(slot.report_position)]) {
      return false;
    }
    taken[static_cast<std::size_t>(slot.report_position)] = true;
  }
  return true;
}
static_assert(reportPositionsArePermutation(), "each report position is used once");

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
