#include "main/check.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "common/read_file.h"
#include "common/run_lock.h"
#include "config/config.h"
#include "config/lint.h"
#include "config/status.h"
#include "main/exit_status.h"
#include "main/run_parts.h"
#include "runner/host_queries.h"
#include "runner/preview_runner.h"

namespace hostprep {
namespace {

// The slot as the operator knows it: its section and key in the status file.
std::string slotName(std::string_view status_key) {
  const StatusFlag* flag = findStatusFlag(status_key);
  return std::string(flag->section) + "." + std::string(flag->field);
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

// Passes everything on, and keeps what the last query printed, so that a comparison that could
// not be made can show the tool's own words.
class QueryRecorder : public CommandRunner {
 public:
  explicit QueryRecorder(CommandRunner& inner) : inner_(inner) {}

  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override {
    return inner_.run(program, args, verbose);
  }
  Result<CommandOutput> query(const std::string& program,
                              const std::vector<std::string>& args) override {
    Result<CommandOutput> output = inner_.query(program, args);
    last_ = output ? *output : CommandOutput{};
    return output;
  }

  const CommandOutput& last() const { return last_; }

 private:
  CommandRunner& inner_;
  CommandOutput last_;
};

// What the host says of one item, where it differs from what the configuration asks for.
using Differences = std::vector<std::string>;

struct HostView {
  const Config& config;
  QueryRecorder& runner;
  PackageTools tools;
};

Result<Differences> repositoriesDiffer(const HostView& host, bool want_enabled) {
  Result<RepositoryStates> states = queryRepositories(host.runner, host.tools);
  if (!states) return states.error();
  const std::vector<std::string>& names =
      want_enabled ? host.config.RpmRepositories.Add : host.config.RpmRepositories.Remove;
  Differences differences;
  for (const std::string& name : names) {
    const bool enabled = states->enabled.contains(name);
    if (enabled == want_enabled) continue;
    // ostree knows no disabled remotes: one it does not list is not there at all.
    const bool known = enabled || (states->disabled && states->disabled->contains(name));
    differences.push_back("repository '" + name +
                          (enabled ? "' is enabled"
                           : known ? "' is not enabled"
                                   : "' is not configured on this host"));
  }
  return differences;
}

Result<Differences> packagesDiffer(const HostView& host, const std::vector<std::string>& names,
                                   bool want_installed) {
  Differences differences;
  for (const std::string& name : names) {
    Result<bool> installed = queryPackageInstalled(host.runner, name);
    if (!installed) return installed.error();
    if (*installed == want_installed) continue;
    differences.push_back("package '" + name +
                          (want_installed ? "' is not installed" : "' is installed"));
  }
  return differences;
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
Result<Differences> unitsDiffer(const HostView& host, const std::vector<std::string>& units,
                                const std::function<bool(UnitState)>& fits) {
  Differences differences;
  for (const std::string& unit : units) {
    Result<UnitState> state = queryUnitState(host.runner, unit);
    if (!state) return state.error();
    if (fits(*state)) continue;
    differences.push_back("unit '" + unit + "' is " + std::string(stateName(*state)));
  }
  return differences;
}

Result<Differences> imagesDiffer(const HostView& host) {
  Differences differences;
  for (const std::string& image : host.config.DockerImages.Pull) {
    Result<bool> present = queryImagePresent(host.runner, image);
    if (!present) return present.error();
    if (!*present) differences.push_back("image '" + image + "' is not present");
  }
  return differences;
}

// How each recorded slot is compared with the host. The update has nothing to compare: whether
// newer packages exist is a question for the next update, not drift.
struct DriftCheck {
  std::string_view status_key;
  std::function<Result<Differences>(const HostView&)> differences;
};

const DriftCheck kDriftChecks[] = {
    {kRpmRepositoriesAdd, [](const HostView& h) { return repositoriesDiffer(h, true); }},
    {kRpmRepositoriesRemove, [](const HostView& h) { return repositoriesDiffer(h, false); }},
    {kRpmPackagesOverride,
     [](const HostView& h) {
       std::vector<std::string> targets;
       for (const OverridePair& pair : h.config.RpmPackages.Override) targets.push_back(pair.To);
       return packagesDiffer(h, targets, true);
     }},
    {kRpmPackagesInstall,
     [](const HostView& h) { return packagesDiffer(h, h.config.RpmPackages.Install, true); }},
    {kRpmPackagesUninstall,
     [](const HostView& h) { return packagesDiffer(h, h.config.RpmPackages.Uninstall, false); }},
    {kSystemdUnitsEnable,
     [](const HostView& h) {
       return unitsDiffer(h, h.config.SystemdUnits.Enable, [](UnitState s) {
         return s == UnitState::kEnabled || s == UnitState::kStatic;
       });
     }},
    {kSystemdUnitsDisable,
     [](const HostView& h) {
       return unitsDiffer(h, h.config.SystemdUnits.Disable,
                          [](UnitState s) { return s != UnitState::kEnabled; });
     }},
    {kSystemdUnitsMask,
     [](const HostView& h) {
       return unitsDiffer(h, h.config.SystemdUnits.Mask,
                          [](UnitState s) { return s == UnitState::kMasked; });
     }},
    {kDockerImagesPull, imagesDiffer},
};

// What the preview found, for its summary and exit status.
struct Findings {
  int slots_with_work = 0;
  int differences = 0;
  int configuration = 0;
  bool package_work_pending = false;
};

// Drops the log lines while it lives, and puts the sink back however the scope ends (memory
// running out included, whose line must still be seen).
class LogSilence {
 public:
  LogSilence() : own_(Logger::instance().exchangeSink([](std::string_view) {})) {}
  ~LogSilence() { Logger::instance().exchangeSink(std::move(own_)); }
  LogSilence(const LogSilence&) = delete;
  LogSilence& operator=(const LogSilence&) = delete;

 private:
  Logger::Sink own_;
};

// Lets a task plan through the preview runner while its own lines, which would tell of work done,
// are held back.
std::vector<Command> plan(const Slot& slot, const TaskContext& context, PreviewRunner& preview) {
  {
    LogSilence silence;
    slot.task(context);
  }
  return preview.takeHeldBack();
}

void writeStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void previewSlots(std::span<const Slot> slots, const Options& options, const TaskContext& context,
                  PreviewRunner& preview, const HostView& host, ConfigInit& status,
                  Findings& findings) {
  for (const Slot& slot : slots) {
    if (!(options.*slot.selected)) continue;
    const std::string name = slotName(slot.status_key);
    if (!flagOf(status, slot.status_key)) {
      std::vector<Command> commands = plan(slot, context, preview);
      if (commands.empty()) {
        logLine("Pending " + name + ": nothing to issue");
        continue;
      }
      ++findings.slots_with_work;
      findings.package_work_pending |= isRebootWorthy(slot.status_key);
      for (const Command& command : commands) {
        logLine("Pending " + name + ": would run " + commandText(command));
      }
      continue;
    }
    const DriftCheck* check = nullptr;
    for (const DriftCheck& candidate : kDriftChecks) {
      if (candidate.status_key == slot.status_key) check = &candidate;
    }
    if (check == nullptr) {
      logLine("Recorded " + name + ": not compared with the host");
      continue;
    }
    Result<Differences> differences = check->differences(host);
    if (!differences) {
      ++findings.differences;
      logLine("Drift in " + name + ": cannot tell: " + differences.error().text);
      // As a verbose run shows its tools' output: as it came, between the log lines.
      if (options.verbose) {
        writeStandardError(host.runner.last().out);
        writeStandardError(host.runner.last().err);
      }
      continue;
    }
    if (differences->empty()) logLine("Recorded " + name + ": matches the host");
    for (const std::string& difference : *differences) {
      ++findings.differences;
      std::string line = "Drift in " + name + ": ";
      logLine(line += difference);
    }
  }
}

std::string counted(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

int checkWithOptions(const Options& options, Host& host) {
  Result<RunFiles> files = readRunFiles(options, host);
  if (!files) {
    logLine(files.error().text);
    return kExitError;
  }
  const Config& config = files->config;
  // As in the run, names that are not names end it before the status file is looked at.
  if (!configNamesAreNames(config)) {
    introduceAndCheckConfig(config);
    return kExitError;
  }
  // The run's own first steps, asked about rather than taken: its lock, then its status file.
  Result<LockProbe> lock = probeRunLock(files->status_path);
  if (!lock) {
    // As in the run: where the directory is at fault, the status file's own error is the one.
    if (RunLock::failedOnDirectory(lock.error())) {
      if (Result<ConfigInit> status = readStatusAsItStands(files->status_path); !status) {
        logLine("Error reading status file: " + status.error().text + "\n");
        return kExitError;
      }
    }
    logLine("Error locking status file: " + lock.error().text);
    return kExitError;
  }
  Result<ConfigInit> status = readStatusAsItStands(files->status_path);
  if (!status) {
    logLine("Error reading status file: " + status.error().text + "\n");
    return kExitError;
  }
  if (lock->held) {
    const std::string process =
        lock->holder ? " (process " + std::to_string(*lock->holder) + ")" : "";
    logLine("Another hostprep run is in progress" + process +
            "; what follows is the state recorded so far.");
  }

  if (!introduceAndCheckConfig(config)) return kExitError;

  Findings findings;
  // The file was read whole a moment ago; it is read again for the lint, which wants the text.
  if (Result<std::string> bytes = readWholeFile(files->config_path, kDocumentSizeLimit); bytes) {
    if (Result<std::vector<LintFinding>> found = lintConfig(*bytes); found) {
      for (const LintFinding& finding : *found) {
        ++findings.configuration;
        logLine("Configuration: " + finding.text);
      }
    }
  }
  if (Result<std::string> bytes = readWholeFile(files->status_path, kDocumentSizeLimit); bytes) {
    for (const LintFinding& finding : lintStatus(*bytes)) logLine("Status file: " + finding.text);
  }

  if (Status online = host.checkConnectivity(); !online) {
    logLine("No internet connection.");
    logLine("Connectivity probe: " + online.error().text);
    logLine("A run would stop here; the preview goes on.");
  } else {
    logLine("Internet connection is active.");
  }

  PreviewRunner preview(host.runner);
  const PackageTools tools = host.packageTools(isFcos(config));
  const TaskContext context{config, options.verbose, preview, tools};
  QueryRecorder recorder(host.runner);
  const HostView view{config, recorder, tools};
  previewSlots(kPackageSlots, options, context, preview, view, *status, findings);

  if (options.reboot > 0) {
    if (status->System.Rebooted) {
      logLine("Reboot: recorded as done; a run would not reboot again");
    } else if (findings.package_work_pending || anyRebootWorthyRecorded(*status)) {
      ++findings.slots_with_work;
      logLine("Reboot: a run would record it, wait " + std::to_string(options.reboot) +
              " minutes and reboot; the slots below would follow in the run after it");
    } else {
      logLine("Reboot: not due, no package work is recorded or pending");
    }
  }

  previewSlots(kLaterSlots, options, context, preview, view, *status, findings);

  logLine("Preview: " + counted(findings.slots_with_work, "step", "steps") + " with work to do, " +
          counted(findings.differences, "difference", "differences") + " from the configuration, " +
          counted(findings.configuration, "finding", "findings") +
          " in the configuration; nothing was changed.");
  return findings.slots_with_work > 0 || findings.differences > 0 ? kExitUnfinished : kExitOk;
}

}  // namespace hostprep
