#ifndef HOSTPREP_MAIN_RUN_H_
#define HOSTPREP_MAIN_RUN_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/fleet_lock.h"
#include "common/clock.h"
#include "common/result.h"
#include "runner/command_runner.h"
#include "runner/package_commands.h"
#include "runner/package_lock.h"
#include "tasks/tasks.h"

namespace hostprep {

// What the run needs of the host, behind seams so that the driver's decisions are tested
// with fakes.
struct Host {
  CommandRunner& runner;
  // GETs the address given; an error says why it was not reached.
  std::function<Status(const std::string& url)> checkConnectivity;
  Sleeper sleep;
  std::function<Result<std::string>()> workingDirectory;
  // Which package tools the host has, asked once per run (true for the "fcos" variant).
  std::function<PackageTools(bool fcos)> packageTools;
  // Called before the reboot is recorded: from then on a stop signal must not end the process
  // before the record is taken back. Optional for tests.
  std::function<void()> holdStopSignals = nullptr;
  // The wall clock: the status file's deployment time and the log's time stamps read it. The log
  // reads it for as long as run() lasts.
  Clock clock = systemTime;
  // Whether `program` is on the search path, for a tool that only some hosts have (bootc).
  // nullptr for a host that has none of them.
  std::function<bool(const std::string& program)> hasTool = nullptr;
  // What the look at the package manager's lock reads before each package transaction; without
  // it no lock is looked at and the tools are left to wait or fail on their own.
  std::optional<LockReads> lockReads = std::nullopt;
  // One exchange with the reboot lock server (--reboot-lock); an error when no answer came.
  std::function<Result<FleetLockAnswer>(const FleetLockCall& call)> fleetLock = nullptr;
  // The text of the host's machine ID file, from which its ID towards the lock server is made.
  std::function<Result<std::string>()> machineId = nullptr;
  // The id of the boot the host runs in (readBootId()), kept with a recorded reboot so that the
  // next run can tell whether it happened. nullptr for a host that gives none.
  std::function<Result<std::string>()> bootId = nullptr;
  // The contents of the files in a directory whose names end in a suffix (readFilesEndingIn()),
  // for the names an operator adds to the reboot list. nullptr for a host that lists none.
  std::function<Result<std::vector<std::string>>(const std::string& directory,
                                                 std::string_view suffix)>
      readFilesIn = nullptr;
};

// The whole program for `args` (argument 0 included); returns the exit status.
int run(const std::vector<std::string>& args, Host& host);

// run() on the real host.
int run(int argc, char** argv);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_RUN_H_
