#include "main/startup.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "checks/curl_http.h"
#include "common/atomic_file.h"
#include "common/logger.h"
#include "common/paths.h"
#include "common/read_file.h"
#include "config/conflicts.h"
#include "config/lint.h"
#include "main/plan.h"

namespace hostprep {
namespace {

// A log line's text as a report shows it: the newline that a format ends with is the log's.
std::string_view withoutFinalNewline(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// The line that ends the run early, logged and kept in the outcome.
StartUp endEarly(RunOutcome& outcome, std::string line) {
  logLine(line);
  outcome.error = std::move(line);
  return std::move(outcome);
}

// The status file as step 3 leaves it, and the run's lock.
struct StatusAtStart {
  ConfigInit status;
  std::optional<RunLock> lock;
  std::optional<LockProbe> seen = std::nullopt;  // a preview's look at the lock
};

// Where the status file's directory is at fault, the lock fails on it, and so would the status
// file: its own error is the line, as it names the path the operator gave rather than the lock
// file beside it. `status_file` tells what reading (or creating) the status file would fail on.
Error lockFailure(const Error& lock, const std::function<Status()>& status_file) {
  if (RunLock::failedOnDirectory(lock)) {
    if (Status own = status_file(); !own) {
      return Error{"Error reading status file: " + own.error().text};
    }
  }
  return Error{"Error locking status file: " + lock.text};
}

// What reading or creating the status file would fail on, found without creating it.
Status statusFileUsable(const std::string& path) {
  Result<std::string> bytes = readWholeFile(path, kDocumentSizeLimit);
  if (bytes) return {};
  if (bytes.error().code != ENOENT) return bytes.error();
  return probeStatusFileCreation(path);
}

// The run's step 3: takes the status file's lock and then reads the status file, so that a run
// that waited for another sees what that one recorded; a missing one is created, deployed now. An
// error's text is the line to log.
Result<StatusAtStart> takeStatusFile(const std::string& status_path, const Clock& clock) {
  Result<RunLock> lock = RunLock::acquire(status_path, [](std::optional<pid_t> holder) {
    logLine(holder ? "Waiting for another hostprep run (process " + std::to_string(*holder) +
                         ") to finish."
                   : std::string("Waiting for another hostprep run to finish."));
  });
  if (!lock) return lockFailure(lock.error(), [&] { return statusFileUsable(status_path); });
  // A crash between creating a temporary file and renaming it leaves the file; only a run that
  // holds the lock knows that no other run is writing one.
  removeLeftoverTemporaries(status_path);
  Result<ConfigInit> status = readConfigInit(status_path, clock());
  if (!status) return Error{"Error reading status file: " + status.error().text};
  return StatusAtStart{std::move(*status), std::move(*lock)};
}

// The status file as it stands; a missing one is a host where nothing is done yet, once it is
// clear that the run could create it there.
Result<ConfigInit> readStatusAsItStands(const std::string& path) {
  Result<std::string> bytes = readWholeFile(path, kDocumentSizeLimit);
  if (!bytes) {
    if (bytes.error().code != ENOENT) return bytes.error();
    if (Status creatable = probeStatusFileCreation(path); !creatable) return creatable.error();
    return ConfigInit{};
  }
  return decodeConfigInit(*bytes);
}

// The preview's step 3: the run's lock and status file, asked about rather than taken. An
// error's text is the line that ends the preview.
Result<StatusAtStart> lookAtStatusFile(const std::string& status_path) {
  Result<LockProbe> lock = probeRunLock(status_path);
  if (!lock) {
    return lockFailure(lock.error(), [&]() -> Status {
      Result<ConfigInit> status = readStatusAsItStands(status_path);
      return status ? Status{} : Status{status.error()};
    });
  }
  Result<ConfigInit> status = readStatusAsItStands(status_path);
  if (!status) return Error{"Error reading status file: " + status.error().text};
  if (lock->held) {
    const std::string process =
        lock->holder ? " (process " + std::to_string(*lock->holder) + ")" : "";
    logLine("Another hostprep run is in progress" + process +
            "; what follows is the state recorded so far.");
  }
  return StatusAtStart{std::move(*status), std::nullopt, *lock};
}

// The preview's lint of both files: the configuration's findings go into the outcome; the status
// file's are only told, as the summary counts what the configuration holds.
void lintFiles(const RunFiles& files, RunOutcome& outcome) {
  if (Result<std::vector<LintFinding>> found = lintConfig(files.config_text); found) {
    for (const LintFinding& finding : *found) {
      outcome.findings.push_back({.kind = Finding::Kind::kLint, .message = finding.text});
      if (!finding.lines.empty()) outcome.findings.back().line = finding.lines.front();
      logLine("Configuration: " + finding.text);
    }
  }
  if (Result<std::string> bytes = readWholeFile(files.status_path, kDocumentSizeLimit); bytes) {
    for (const LintFinding& finding : lintStatus(*bytes)) logLine("Status file: " + finding.text);
  }
}

// The probe as each tells it: offline, a run stops (its reason under --verbose), and a preview
// goes on.
void logProbe(const Options& options, const ProbeOutcome& probe) {
  if (probe.tasksMayRun()) {
    if (probe.reachable) logLine("Internet connection is active.");
    return;
  }
  logLine("No internet connection.");
  if (options.check || options.verbose) logLine("Connectivity probe: " + probe.reason);
  if (options.check) logLine("A run would stop here; the preview goes on.");
}

}  // namespace

StartUp startUp(const Options& options, Host& host) {
  RunOutcome outcome{.preview = options.check,
                     .repair = options.repair,
                     .reboot = rebootUndecided(options.reboot)};
  Result<RunFiles> files = readRunFiles(options, host);
  if (!files) return endEarly(outcome, files.error().text);
  // Only the preview's lint reads the text again. A run gives its room back now, so that what
  // the checks and the walk allocate reuses it rather than touching fresh pages: the text of a
  // large configuration is megabytes, and each fresh page costs a fault.
  if (!options.check) std::string().swap(files->config_text);
  // A name that a tool would misread voids the configuration before anything is created. The
  // names are walked once, here: a configuration may list hundreds of thousands.
  if (std::vector<InvalidName> invalid = findInvalidNames(files->config); !invalid.empty()) {
    return endEarly(outcome,
                    *introduceAndCheckConfig(files->config, std::move(invalid), outcome.findings));
  }
  // A status path that could stop the run (a FIFO waits for a writer), or that a run could not
  // serve alone, is refused before the lock file is made: such a run leaves nothing behind.
  if (Status usable = checkStatusPath(files->status_path, options.json); !usable) {
    return endEarly(outcome, "Error reading status file: " + usable.error().text);
  }
  Result<StatusAtStart> status = options.check ? lookAtStatusFile(files->status_path)
                                               : takeStatusFile(files->status_path, host.clock);
  if (!status) return endEarly(outcome, status.error().text);
  outcome.lock = status->seen;
  if (std::optional<std::string> conflict =
          introduceAndCheckConfig(files->config, {}, outcome.findings)) {
    // The slots as they stand, none of them run, for a report of the run.
    listSlots(options, status->status, outcome);
    outcome.record = status->status;
    return endEarly(outcome, std::move(*conflict));
  }
  if (options.check) lintFiles(*files, outcome);
  outcome.probe = probeConnectivity(options, host);
  logProbe(options, *outcome.probe);
  return Started{std::move(*files), std::move(status->status), std::move(status->lock),
                 std::move(outcome)};
}

Result<RunFiles> readRunFiles(const Options& options, Host& host) {
  Result<std::string> config_path = absolutePath(options.config, host.workingDirectory);
  if (!config_path) {
    return Error{"Error getting absolute path to config file: " + config_path.error().text};
  }
  Result<std::string> text = readWholeFile(*config_path, kDocumentSizeLimit);
  Result<Config> config = text ? decodeConfig(*text) : Result<Config>(text.error());
  if (!config) return Error{"Error reading config: " + config.error().text};
  Result<std::string> status_path = absolutePath(options.status, host.workingDirectory);
  if (!status_path) {
    return Error{"Error getting absolute path to status file: " + status_path.error().text};
  }
  return RunFiles{std::move(*config), std::move(*text), std::move(*config_path),
                  std::move(*status_path)};
}

std::optional<std::string> introduceAndCheckConfig(const Config& config,
                                                   std::vector<InvalidName> invalid,
                                                   std::vector<Finding>& findings) {
  logLine("OS variant: " + config.Variant);
  logLine("Config version: " + formatVersion(config.Version));
  // The names come first: a conflict line shows a name as it is, which for one of these could
  // split the line. Once every name is one, the conflicts are looked for.
  if (!invalid.empty()) {
    for (InvalidName& name : invalid) {
      logLine(name.text);
      findings.push_back({.kind = Finding::Kind::kName, .message = std::move(name.text)});
      if (name.line > 0) findings.back().line = name.line;
    }
    return "Invalid names found. A name may not be empty, begin with \"-\" or hold a control, "
           "format or line-breaking character, nor a package name be a pattern, a group, a path "
           "or a version spec; please correct them and re-run the program.";
  }
  const std::vector<ConfigConflict> conflicts = findConfigConflicts(config);
  if (conflicts.empty()) return std::nullopt;
  for (const ConfigConflict& conflict : conflicts) {
    logLine(conflict.text);
    findings.push_back({.kind = Finding::Kind::kConflict,
                        .message = std::string(withoutFinalNewline(conflict.text))});
    if (conflict.line > 0) findings.back().line = conflict.line;
  }
  return "Duplication conflists found. To fix them, please resolve them and re-run the program.";
}

// Infinities and NaN are spelt the way the log has always shown them.
std::string formatVersion(double version) {
  if (std::isnan(version)) return "NaN";
  if (std::isinf(version)) return version > 0 ? "+Inf" : "-Inf";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", version);
  return buffer;
}

ProbeOutcome probeConnectivity(const Options& options, Host& host) {
  if (options.probe_url.empty()) {
    logLine("Connectivity probe skipped: --probe-url is empty.");
    return {.skipped = true, .reason = "--probe-url is empty"};
  }
  Status online = host.checkConnectivity(options.probe_url);
  // The outcome is logged and reported: the address as shown, never its password.
  const std::string shown = addressWithoutPassword(options.probe_url);
  if (online) return {.url = shown, .reachable = true};
  return {.url = shown, .reachable = false, .reason = online.error().text};
}

std::optional<PackageLockWait> packageLockWait(const Options& options, Host& host,
                                               PackageTools tools) {
  if (!host.lockReads) return std::nullopt;
  using Seconds = std::chrono::seconds;
  const Seconds budget(static_cast<Seconds::rep>(std::min<uint64_t>(
      options.lock_wait, static_cast<uint64_t>(std::numeric_limits<Seconds::rep>::max()))));
  PackageLockWait::Look look = [&host, tools]() {
    return lookForLockHolder(tools, host.runner, *host.lockReads);
  };
  if (options.check) return PackageLockWait::preview(budget, std::move(look), logLine);
  // The host's sleep holds the stop signals back, as the reboot's wait must; in this wait a stop
  // ends the run as it would in the package tool's own, so the mask is put back and a signal the
  // sleep took is sent again.
  Sleeper sleep = [&host](Seconds duration) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    int received = host.sleep(duration);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (received != 0) ::raise(received);
    return received;
  };
  return PackageLockWait(budget, std::move(look), std::move(sleep), logLine, options.verbose);
}

}  // namespace hostprep
