#include "main/check.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "common/read_file.h"
#include "common/run_lock.h"
#include "common/standard_streams.h"
#include "config/config.h"
#include "config/lint.h"
#include "config/status.h"
#include "main/exit_status.h"
#include "main/plan.h"
#include "runner/host_queries.h"
#include "runner/preview_runner.h"
#include "tasks/drift.h"

namespace hostprep {
namespace {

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
  Status lookUp(const std::string& program, const std::vector<std::string>& args) override {
    return inner_.lookUp(program, args);
  }

  const CommandOutput& last() const { return last_; }

 private:
  CommandRunner& inner_;
  CommandOutput last_;
};

// A preview's tasks plan through the preview runner; their own lines, which would tell of work
// done, go nowhere.
void dropLine(std::string_view /*line*/) {}

// The preview's visitor of the plan: for a pending slot, the commands its task would issue
// (after the same look-ups a run makes); for a recorded one, whether the host still shows what
// it did; at the reboot decision, what a run would do.
class PreviewVisitor : public PlanVisitor {
 public:
  PreviewVisitor(const TaskContext& context, const HostView& host, const QueryRecorder& queries,
                 bool repair)
      : context_(context), host_(host), queries_(queries), repair_(repair) {}

  bool visitSlot(const Slot& slot, SlotOutcome& outcome) override {
    const std::string name = slotName(slot);
    if (!outcome.recorded_before) {
      outcome.task = slot.task(context_);
      if (outcome.task.commands.empty()) {
        outcome.result = SlotResult::kNothingToDo;
        logLine("Pending " + name + ": nothing to issue");
        return true;
      }
      outcome.result = SlotResult::kPending;
      for (const CommandOutcome& command : outcome.task.commands) {
        logLine("Pending " + name + ": would run " + commandText(command.command));
      }
      return true;
    }
    compareRecorded(slot, host_, outcome);
    // As a verbose run shows its tools' output: as it came, between the log lines.
    if (outcome.drift.cannot_tell && context_.verbose) {
      writeStandardError(queries_.last().out);
      writeStandardError(queries_.last().err);
    }
    if (!repair_ || outcome.result != SlotResult::kDrift || outcome.drift.cannot_tell) return true;
    // What the repair would issue: the same task on the same drifted items, its commands held
    // back.
    outcome.task = redoDrifted(slot, context_, outcome.drift);
    if (outcome.task.commands.empty()) logLine("Repair " + name + ": nothing to issue");
    for (const CommandOutcome& command : outcome.task.commands) {
      logLine("Repair " + name + ": would run " + commandText(command.command));
    }
    return true;
  }

  bool visitReboot(RebootStep& reboot, const RunOutcome& /*so_far*/) override {
    switch (reboot.decision) {
      case RebootDecision::kAlreadyRecorded:
        logLine("Reboot: recorded as done; a run would not reboot again");
        break;
      case RebootDecision::kDue:
        logLine("Reboot: a run would record it, wait " + std::to_string(reboot.delay_minutes) +
                " minutes and reboot; the slots below would follow in the run after it");
        break;
      case RebootDecision::kNotDue:
        logLine("Reboot: not due, no package work is recorded or pending");
        break;
      default:
        break;
    }
    if (reboot.may_be_needed) {
      logLine(
          "Reboot: a repair would redo package work and not reboot again; a reboot may be "
          "needed");
    }
    return true;
  }

 private:
  const TaskContext& context_;
  const HostView& host_;
  const QueryRecorder& queries_;
  bool repair_;
};

std::string counted(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The summary line, from the outcome's values.
std::string summaryOf(const RunOutcome& outcome) {
  int steps = outcome.reboot.decision == RebootDecision::kDue ? 1 : 0;
  int differences = 0;
  for (const SlotOutcome& slot : outcome.slots) {
    // A repair's step is a drifted slot that it would do again.
    steps += slot.result == SlotResult::kPending ||
                     (slot.result == SlotResult::kDrift && !slot.task.commands.empty())
                 ? 1
                 : 0;
    if (slot.result == SlotResult::kDrift) differences += differencesOf(slot.drift);
  }
  return "Preview: " + counted(steps, "step", "steps") + " with work to do, " +
         counted(differences, "difference", "differences") + " from the configuration, " +
         counted(static_cast<int>(outcome.findings.size()), "finding", "findings") +
         " in the configuration; nothing was changed.";
}

// The line that ends the preview early, logged and kept in the outcome.
RunOutcome& endEarly(RunOutcome& outcome, std::string line) {
  logLine(line);
  outcome.error = std::move(line);
  return outcome;
}

// The run's own first steps, asked about rather than taken: its lock, then its status file.
// An error's text is the line that ends the preview.
Result<ConfigInit> readStatusForPreview(const std::string& status_path) {
  Result<LockProbe> lock = probeRunLock(status_path);
  if (!lock) {
    // As in the run: where the directory is at fault, the status file's own error is the one.
    if (RunLock::failedOnDirectory(lock.error())) {
      if (Result<ConfigInit> status = readStatusAsItStands(status_path); !status) {
        return Error{"Error reading status file: " + status.error().text};
      }
    }
    return Error{"Error locking status file: " + lock.error().text};
  }
  Result<ConfigInit> status = readStatusAsItStands(status_path);
  if (!status) return Error{"Error reading status file: " + status.error().text};
  if (lock->held) {
    const std::string process =
        lock->holder ? " (process " + std::to_string(*lock->holder) + ")" : "";
    logLine("Another hostprep run is in progress" + process +
            "; what follows is the state recorded so far.");
  }
  return status;
}

// The lint of both files: the configuration's findings go into the outcome; the status file's
// are only told, as the summary counts what the configuration holds.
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

// The probe as the preview tells it: offline, a run would stop, and the preview goes on.
void logProbe(const ProbeOutcome& probe) {
  if (!probe.tasksMayRun()) {
    logLine("No internet connection.");
    logLine("Connectivity probe: " + probe.reason);
    logLine("A run would stop here; the preview goes on.");
  } else if (probe.reachable) {
    logLine("Internet connection is active.");
  }
}

}  // namespace

RunOutcome checkWithOptions(const Options& options, Host& host) {
  RunOutcome outcome{
      .preview = true, .repair = options.repair, .reboot = rebootUndecided(options.reboot)};
  Result<RunFiles> files = readRunFiles(options, host);
  if (!files) return endEarly(outcome, files.error().text);
  const Config& config = files->config;
  // As in the run, names that are not names end it before the status file is looked at.
  if (!configNamesAreNames(config)) {
    return endEarly(outcome, *introduceAndCheckConfig(config, outcome.findings));
  }
  Result<ConfigInit> status = readStatusForPreview(files->status_path);
  if (!status) return endEarly(outcome, status.error().text);
  if (std::optional<std::string> conflict = introduceAndCheckConfig(config, outcome.findings)) {
    listSlots(options, *status, outcome);
    outcome.record = *status;
    return endEarly(outcome, std::move(*conflict));
  }

  lintFiles(*files, outcome);
  outcome.probe = probeConnectivity(options, host);
  logProbe(*outcome.probe);

  PreviewRunner preview(host.runner);
  const PackageTools tools = host.packageTools(isFcos(config));
  std::optional<PackageLockWait> lock_wait = packageLockWait(options, host, tools);
  const TaskContext context{config, options.verbose, preview,
                            tools,  dropLine,        lock_wait ? &*lock_wait : nullptr};
  QueryRecorder recorder(host.runner);
  const HostView view{config, recorder, tools};
  PreviewVisitor visitor(context, view, recorder, options.repair);
  walkPlan(options, *status, visitor, outcome);
  outcome.record = *status;

  logLine(summaryOf(outcome));
  return outcome;
}

}  // namespace hostprep
