#ifndef HOSTPREP_MAIN_RUN_PARTS_H_
#define HOSTPREP_MAIN_RUN_PARTS_H_

#include <string>
#include <string_view>

#include "config/config.h"
#include "config/slots.h"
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

// Logs the configuration's variant and version, then runs the conflict check; false (after
// logging it) when the configuration contradicts itself.
bool introduceAndCheckConfig(const Config& config);

// Whether `options` select `slot`.
bool isSelected(const Options& options, const Slot& slot);

// Whether `record` holds package work that makes a reboot worth it.
bool anyRebootWorthyRecorded(ConfigInit& record);

// The configuration's version as the log shows it: one digit after the point.
std::string formatVersion(double version);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_RUN_PARTS_H_
