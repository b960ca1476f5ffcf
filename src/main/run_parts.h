#ifndef HOSTPREP_MAIN_RUN_PARTS_H_
#define HOSTPREP_MAIN_RUN_PARTS_H_

#include <string>
#include <string_view>

#include "config/config.h"
#include "config/status.h"
#include "main/cli.h"
#include "main/run.h"
#include "tasks/tasks.h"

// What a run and its preview (--check) share.

namespace hostprep {

// The configuration and the absolute paths of both files.
struct RunFiles {
  Config config;
  std::string config_path;
  std::string status_path;
};

// Makes the configuration's path absolute and reads it, then makes the status file's path
// absolute. An error's text is the line to log.
Result<RunFiles> readRunFiles(const Options& options, Host& host);

// True when every name the configuration hands a tool is taken as a name (see
// invalidNameLines()); without a word.
bool configNamesAreNames(const Config& config);

// Logs the configuration's variant and version, then checks it: the names first, then the
// conflicts. False (after logging why) when a name is not one or the configuration contradicts
// itself.
bool introduceAndCheckConfig(const Config& config);

// A task slot: the status key it is recorded under, the switch that selects it, its task.
struct Slot {
  std::string_view status_key;
  bool Options::*selected;
  Task task;
};

// The run's order: the package slots, then the reboot decision, then the unit and image slots.
inline const Slot kPackageSlots[] = {
    {kRpmRepositoriesAdd, &Options::repo, addRepositories},
    {kRpmRepositoriesRemove, &Options::repo, removeRepositories},
    {kRpmPackagesUpdate, &Options::update, updateRpmPackages},
    {kRpmPackagesOverride, &Options::override, overrideRpmPackages},
    {kRpmPackagesInstall, &Options::install, installRpmPackages},
    {kRpmPackagesUninstall, &Options::uninstall, uninstallRpmPackages},
};
inline const Slot kLaterSlots[] = {
    {kSystemdUnitsEnable, &Options::units, enableSystemdUnits},
    {kSystemdUnitsDisable, &Options::units, disableSystemdUnits},
    {kSystemdUnitsMask, &Options::units, maskSystemdUnits},
    {kDockerImagesPull, &Options::images, pullDockerImages},
};

// The flag of `record` that `status_key` names.
bool& flagOf(ConfigInit& record, std::string_view status_key);

// Package work makes a reboot worth it (update, overrides, installation, removal); repository,
// unit and image work does not.
bool isRebootWorthy(std::string_view status_key);
// Whether `record` holds package work that makes a reboot worth it.
bool anyRebootWorthyRecorded(ConfigInit& record);

// The configuration's version as the log shows it: one digit after the point.
std::string formatVersion(double version);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_RUN_PARTS_H_
