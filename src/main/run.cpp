#include "main/run.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "checks/connectivity.h"
#include "common/atomic_file.h"
#include "common/logger.h"
#include "common/paths.h"
#include "common/read_file.h"
#include "common/run_lock.h"
#include "config/config.h"
#include "config/status.h"
#include "main/check.h"
#include "main/cli.h"
#include "main/exit_status.h"
#include "main/run_parts.h"

namespace hostprep {
namespace {

// The closing report, in its own order (installation and removal before overrides).
struct ReportLine {
  std::string_view label;
  std::string_view status_key;
};

constexpr ReportLine kReport[] = {
    {"- Repositories added: ", kRpmRepositoriesAdd},
    {"- Repositories removed: ", kRpmRepositoriesRemove},
    {"- Packages updated: ", kRpmPackagesUpdate},
    {"- Packages installed: ", kRpmPackagesInstall},
    {"- Packages uninstalled: ", kRpmPackagesUninstall},
    {"- Packages overridden: ", kRpmPackagesOverride},
    {"- Systemd units enabled: ", kSystemdUnitsEnable},
    {"- Systemd units disabled: ", kSystemdUnitsDisable},
    {"- Systemd units masked: ", kSystemdUnitsMask},
    {"- Docker images pulled: ", kDockerImagesPull},
};

void writeStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void writeStandardOutput(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void logStatusReport(ConfigInit& record) {
  logLine("Status:");
  logLine("- Deployed at: " + record.System.DeployedAt + "\n");
  for (const ReportLine& line : kReport) {
    std::string text(line.label);
    text += flagOf(record, line.status_key) ? "true\n" : "false\n";
    logLine(text);
  }
}

// Records `status_key` as `value`; false (after logging) when the status file could not be
// written.
bool record(const std::string& status_path, std::string_view status_key, bool value,
            ConfigInit& status) {
  Status written = updateYAMLValue(status_path, status_key, value, status);
  if (!written.ok()) {
    logLine("Error updating YAML file: " + written.error().text + "\n");
    return false;
  }
  return true;
}

// What a run holds once its files are read. The lock is held for as long as this lives.
struct Loaded {
  Config config;
  std::string status_path;
  RunLock lock;
  ConfigInit status;
};

// What reading or creating the status file would fail on, found without creating it.
Status statusFileUsable(const std::string& path) {
  Result<std::string> bytes = readWholeFile(path, kDocumentSizeLimit);
  if (bytes) return {};
  if (bytes.error().code != ENOENT) return bytes.error();
  return probeStatusFileCreation(path);
}

// Takes the status file's lock and then reads the status file, so that a run that waited for
// another sees what that one recorded. An error's text is the line to log.
Result<Loaded> load(RunFiles files) {
  const std::string& status_path = files.status_path;
  // A status path that could stop the run (a FIFO waits for a writer) is refused before the
  // lock file is made, so that such a run leaves nothing behind.
  if (Status kind = checkFileKind(status_path); !kind) {
    return Error{"Error reading status file: " + kind.error().text + "\n"};
  }
  Result<RunLock> lock = RunLock::acquire(status_path, [](std::optional<pid_t> holder) {
    logLine(holder ? "Waiting for another hostprep run (process " + std::to_string(*holder) +
                         ") to finish."
                   : std::string("Waiting for another hostprep run to finish."));
  });
  if (!lock) {
    // Where the directory is at fault, the status file fails on it too, and its error names the
    // path the operator gave rather than the lock file beside it.
    if (RunLock::failedOnDirectory(lock.error())) {
      if (Status usable = statusFileUsable(status_path); !usable) {
        return Error{"Error reading status file: " + usable.error().text + "\n"};
      }
    }
    return Error{"Error locking status file: " + lock.error().text};
  }
  // A crash between creating a temporary file and renaming it leaves the file; only a run that
  // holds the lock knows that no other run is writing one.
  removeLeftoverTemporaries(status_path);
  Result<ConfigInit> status = readConfigInit(status_path);
  if (!status) return Error{"Error reading status file: " + status.error().text + "\n"};
  return Loaded{std::move(files.config), status_path, std::move(*lock), std::move(*status)};
}

// How far a run got, for its end.
struct Progress {
  bool finished = true;              // every task asked for did its job
  bool package_work_failed = false;  // a package task logged an error
};

// Runs the selected slots that are not recorded yet, in order. A slot is recorded only when its
// task made progress and logged no error: a slot with a failed item is done again, whole, by
// the next run. False when a status write failed (logged), which ends the run.
bool runSlots(std::span<const Slot> slots, const Options& options, const TaskContext& context,
              Loaded& run, Progress& progress) {
  for (const Slot& slot : slots) {
    if (!(options.*slot.selected) || flagOf(run.status, slot.status_key)) continue;
    TaskResult result = slot.task(context);
    if (result.failed) {
      progress.finished = false;
      progress.package_work_failed |= isRebootWorthy(slot.status_key);
    }
    if (!result.progressed || result.failed) continue;
    if (!record(run.status_path, slot.status_key, true, run.status)) return false;
  }
  return true;
}

// A reboot is due after package work that this run or an earlier one recorded, unless this run's
// package work logged an error: that work is not done, and a later run finishes it and then
// reboots.
bool rebootDecisionFires(const Options& options, const Progress& progress, ConfigInit& record) {
  if (options.reboot == 0 || record.System.Rebooted || progress.package_work_failed) return false;
  return anyRebootWorthyRecorded(record);
}

// Records the reboot before the wait, so that a reboot that ends the process cannot lose it, and
// takes the record back when the reboot was not handed over. Returns the run's exit status.
int reboot(const Options& options, Host& host, Loaded& run) {
  if (host.holdStopSignals) host.holdStopSignals();
  if (!record(run.status_path, kSystemRebooted, true, run.status)) return kExitError;
  RebootOutcome outcome = rebootSystem(options.reboot, host.runner, host.sleep);
  if (outcome.handed_over) return kExitOk;
  if (!record(run.status_path, kSystemRebooted, false, run.status)) return kExitError;
  logLine("Reboot not done: the status file records the system as not rebooted.");
  return outcome.signal != 0 ? kExitSignalBase + outcome.signal : kExitError;
}

int runWithOptions(const Options& options, Host& host) {
  Result<RunFiles> files = readRunFiles(options, host);
  if (!files) {
    logLine(files.error().text);
    return kExitError;
  }
  // A name that a tool would misread voids the configuration before anything is created.
  if (!configNamesAreNames(files->config)) {
    introduceAndCheckConfig(files->config);
    return kExitError;
  }
  Result<Loaded> loaded = load(std::move(*files));
  if (!loaded) {
    logLine(loaded.error().text);
    return kExitError;
  }
  Loaded& run = *loaded;

  if (!introduceAndCheckConfig(run.config)) return kExitError;

  // The log and the record are the same whether or not every task did its job; only the exit
  // status tells a later run (or the service's retry) to carry on.
  Progress progress;
  if (Status online = host.checkConnectivity(); !online) {
    logLine("No internet connection.");
    if (options.verbose) logLine("Connectivity probe: " + online.error().text);
    progress.finished = false;
  } else {
    logLine("Internet connection is active.");
    const TaskContext context{run.config, options.verbose, host.runner,
                              host.packageTools(isFcos(run.config))};
    if (!runSlots(kPackageSlots, options, context, run, progress)) return kExitError;
    if (rebootDecisionFires(options, progress, run.status)) return reboot(options, host, run);
    if (!runSlots(kLaterSlots, options, context, run, progress)) return kExitError;
  }

  logStatusReport(run.status);
  logLine("Done!");
  return progress.finished ? kExitOk : kExitUnfinished;
}

int runUnguarded(const std::vector<std::string>& args, Host& host) {
  ParseOutcome parsed = parseCommandLine(args);
  if (!parsed.options) {
    writeStandardError(parsed.stderr_text);
    writeStandardOutput(parsed.stdout_text);
    return parsed.exit_status;
  }
  if (!anyAction(*parsed.options)) {
    logLine("No action specified.");
    writeStandardError(usageText(invocationName(args)));
    return kExitOk;
  }
  if (parsed.options->check) return checkWithOptions(*parsed.options, host);
  return runWithOptions(*parsed.options, host);
}

constexpr std::string_view kOutOfMemory = "Error: out of memory";

}  // namespace

// Memory can run out anywhere in a run (a service or a container with a memory limit, a huge
// document): the run then ends on an error like any other instead of aborting. The status file
// stays whole, since every rewrite replaces it in one rename. The unwinding has given back what
// the failed work held, so logging the line normally succeeds; should even that fail, the line
// goes out without its time stamp.
int run(const std::vector<std::string>& args, Host& host) {
  try {
    return runUnguarded(args, host);
  } catch (const std::bad_alloc&) {
    try {
      logLine(kOutOfMemory);
    } catch (const std::bad_alloc&) {
      writeStandardError(kOutOfMemory);
      writeStandardError("\n");
    }
    return kExitError;
  }
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ProcessRunner runner;
  Host host{runner,           checkInternetConnectivity, sleepFor,
            currentDirectory, detectPackageTools,        holdStopSignals};
  return run(args, host);
}

}  // namespace hostprep
