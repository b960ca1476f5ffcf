#ifndef HOSTPREP_MAIN_STARTUP_H_
#define HOSTPREP_MAIN_STARTUP_H_

// The first steps of a run and of its preview, one list for both so that the preview meets what
// the run would meet, in the same order:
//   1. the configuration read and decoded, both paths made absolute;
//   2. the names that a tool would misread, before the status file is looked at (nothing is
//      created for a configuration they void);
//   3. the status file: a run takes its lock and reads (or creates) it under it; a preview asks
//      about the lock and reads the file as it stands;
//   4. variant and version logged, the conflict check;
//   5. a preview's lint of both files;
//   6. the connectivity probe, logged as each tells it (offline, a run goes no further; a
//      preview goes on).
// A step that ends the run leaves its line logged and in the outcome's error.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/run_lock.h"
#include "config/config.h"
#include "config/conflicts.h"
#include "config/status.h"
#include "main/cli.h"
#include "main/run.h"
#include "outcome/outcome.h"
#include "runner/package_commands.h"
#include "tasks/lock_wait.h"

namespace hostprep {

// The configuration (and its text, for the preview's lint; a run drops it once decoded) and the
// absolute paths of both files.
struct RunFiles {
  Config config;
  std::string config_text;
  std::string config_path;
  std::string status_path;
};

// What the walk needs once the first steps are taken.
struct Started {
  RunFiles files;
  ConfigInit status;
  // The run's lock on the status file, held for as long as this lives; a preview holds none.
  std::optional<RunLock> lock;
  // So far: the findings and the probe.
  RunOutcome outcome;
};

// Either the run goes on to its walk, or the outcome it ended with.
using StartUp = std::variant<Started, RunOutcome>;

// The first steps of a run with `options`, or of its preview under --check.
StartUp startUp(const Options& options, Host& host);

// Makes the configuration's path absolute and reads it, then makes the status file's path
// absolute. An error's text is the line to log.
Result<RunFiles> readRunFiles(const Options& options, Host& host);

// Logs the configuration's variant and version, then checks it: the names first (`invalid`,
// what findInvalidNames() found in it), then the conflicts. The lines of either are logged and
// added to `findings`; the line that ends the run when a name is not one or the configuration
// contradicts itself, or nullopt.
std::optional<std::string> introduceAndCheckConfig(const Config& config,
                                                   std::vector<InvalidName> invalid,
                                                   std::vector<Finding>& findings);

// The configuration's version as the log shows it: one digit after the point.
std::string formatVersion(double version);

// Asks the host's probe whether the address of --probe-url is reached. When that address is
// empty, the probe is skipped (after logging so): the operator has said that the host's sources
// need none.
ProbeOutcome probeConnectivity(const Options& options, Host& host);

// The wait for the package manager that --lock-wait allows, looking at `tools`' lock through the
// host's reads and runner; nullopt when the host has no reads to look with. A preview's never
// waits.
std::optional<PackageLockWait> packageLockWait(const Options& options, Host& host,
                                               PackageTools tools);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_STARTUP_H_
