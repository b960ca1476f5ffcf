#include "main/check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "checks/curl_http.h"
#include "common/logger.h"
#include "common/standard_streams.h"
#include "config/config.h"
#include "config/status.h"
#include "main/image_mode.h"
#include "main/plan.h"
#include "main/reboot_confirm.h"
#include "main/startup.h"
#include "outcome/exit_status.h"
#include "runner/host_queries.h"
#include "runner/preview_runner.h"
#include "tasks/drift.h"

namespace hostprep {
namespace {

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
  PreviewVisitor(const Config& config, const StatusLedger& ledger, const TaskContext& context,
                 const HostView& host, const QueryRecorder& queries, bool repair,
                 bool reboot_when_needed)
      : config_(config),
        ledger_(ledger),
        context_(context),
        host_(host),
        queries_(queries),
        repair_(repair),
        reboot_when_needed_(reboot_when_needed) {}

  bool visitSlot(const Slot& slot, SlotOutcome& outcome) override {
    const std::string name = slotName(slot);
    if (!outcome.recorded_before) {
      outcome.task = runTask(slot, context_, itemsOf(slot, config_));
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
    // The items its ledger covers are compared with the host; those added since are planned as
    // a first run plans them.
    LedgerCheck check;
    if (keepsLedger(slot)) check = checkLedger(slot, host_, config_, ledger_);
    outcome.adopted = check.adopted;
    if (keepsLedger(slot)) {
      compareRecorded(slot, host_, itemsIn(check.covered), outcome);
    } else {
      compareRecorded(slot, host_, config_, outcome);
    }
    if (check.delta.hasAdded()) planAdded(slot, check.delta.added, outcome);
    // As a verbose run shows its tools' output: as it came, between the log lines.
    if (outcome.drift.cannot_tell && context_.verbose) {
      writeStandardError(queries_.last().out);
      writeStandardError(queries_.last().err);
    }
    if (!repair_ || outcome.result != SlotResult::kDrift || outcome.drift.cannot_tell) return true;
    // What the repair would issue: the same task on the same drifted items, its commands held
    // back.
    outcome.task = redoDrifted(slot, context_, config_, outcome.drift);
    if (outcome.task.commands.empty()) logLine("Repair " + name + ": nothing to issue");
    for (const CommandOutcome& command : outcome.task.commands) {
      logLine("Repair " + name + ": would run " + commandText(command.command));
    }
    return true;
  }

  // What a run would issue for the items added to a recorded slot since it was recorded.
  void planAdded(const Slot& slot, const SlotCoverage& added, SlotOutcome& outcome) {
    const std::string name = slotName(slot);
    outcome.added = added;
    outcome.extension = runTask(slot, context_, itemsIn(added));
    if (outcome.result == SlotResult::kMatches || outcome.result == SlotResult::kNotCompared) {
      outcome.result = SlotResult::kExtended;
    }
    if (outcome.extension.commands.empty()) {
      logLine("Added " + name + ": nothing to issue; a run records the added items");
    }
    for (const CommandOutcome& command : outcome.extension.commands) {
      logLine("Added " + name + ": would run " + commandText(command.command));
    }
  }

  bool visitReboot(RebootStep& reboot, const RunOutcome& so_far) override {
    switch (reboot.decision) {
      case RebootDecision::kNotHappened:
        logLine("Reboot: a run would not ask for it again: " + notHappenedReason(so_far));
        break;
      case RebootDecision::kAlreadyRecorded:
        logLine("Reboot: recorded as done; a run would not reboot again");
        break;
      case RebootDecision::kDue:
        logLine("Reboot: a run would record it, wait " + std::to_string(reboot.delay_minutes) +
                " minutes and reboot; the slots below would follow in the run after it");
        // What the package work will change is known only once it has run.
        if (reboot_when_needed_) {
          logLine(ledger_.RebootNeed && ledger_.RebootNeed->Needed
                      ? "Reboot: needed, as recorded: " + ledger_.RebootNeed->Reason
                      : std::string("Reboot: under --reboot-when-needed a run reboots only if "
                                    "the package work changes a package on the reboot list, "
                                    "leaves a newer kernel than the running one or stages a "
                                    "deployment; otherwise the slots below follow in the same "
                                    "run"));
        }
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
    if (reboot.added_after_reboot) {
      logLine(
          "Reboot: a run would do package work added after the reboot and not reboot again; a "
          "reboot may be needed");
    }
    return true;
  }

 private:
  const Config& config_;
  const StatusLedger& ledger_;
  const TaskContext& context_;
  const HostView& host_;
  const QueryRecorder& queries_;
  bool repair_;
  bool reboot_when_needed_;
};

std::string counted(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The summary line, from the outcome's values.
std::string summaryOf(const RunOutcome& outcome) {
  int steps = outcome.reboot.decision == RebootDecision::kDue ? 1 : 0;
  int differences = 0;
  int refused = 0;
  for (const SlotOutcome& slot : outcome.slots) {
    refused += slot.result == SlotResult::kRefused ? 1 : 0;
    // A repair's step is a drifted slot that it would do again.
    steps += slot.result == SlotResult::kPending || slot.extended() ||
                     (slot.result == SlotResult::kDrift && !slot.task.commands.empty())
                 ? 1
                 : 0;
    if (slot.result == SlotResult::kDrift) differences += differencesOf(slot.drift);
  }
  return "Preview: " + counted(steps, "step", "steps") + " with work to do, " +
         counted(differences, "difference", "differences") + " from the configuration, " +
         counted(static_cast<int>(outcome.findings.size()), "finding", "findings") +
         " in the configuration" +
         (refused > 0
              ? ", " + counted(refused, "slot", "slots") + " refused on this image-mode host"
              : "") +
         "; nothing was changed.";
}

}  // namespace

namespace {

// Whether a run would come to a change of the host or of its record, where it asks first whether
// it can record: online, a selected slot that is not recorded, one with items added to its list
// or a ledger entry to adopt, a drifted one that a repair would do again (none that an image host
// refuses), or a reboot that is due.
bool runWouldChange(const RunOutcome& outcome) {
  // The reboot's record, confirmed or taken back, is written online or not.
  if (outcome.confirmation) return true;
  if (!outcome.probe || !outcome.probe->tasksMayRun()) return false;
  if (outcome.reboot.decision == RebootDecision::kDue) return true;
  return std::any_of(outcome.slots.begin(), outcome.slots.end(), [&](const SlotOutcome& slot) {
    return slot.selected && slot.result != SlotResult::kRefused &&
           (!slot.recorded_before || slot.extended() || slot.adopted ||
            (outcome.repair && slot.result == SlotResult::kDrift && !slot.drift.cannot_tell));
  });
}

}  // namespace

RunOutcome checkWithOptions(const Options& options, Host& host) {
  StartUp start = startUp(options, host);
  if (RunOutcome* ended = std::get_if<RunOutcome>(&start)) return std::move(*ended);
  Started& preview = std::get<Started>(start);
  RunOutcome& outcome = preview.outcome;
  const Config& config = preview.files.config;
  PreviewRunner runner(host.runner);
  const PackageTools tools = host.packageTools(isFcos(config));
  outcome.image_mode = detectImageMode(config, options, host);
  std::optional<PackageLockWait> lock_wait = packageLockWait(options, host, tools);
  const TaskContext context{options.verbose,
                            runner,
                            tools,
                            dropLine,
                            upgradesImage(outcome.image_mode),
                            lock_wait ? &*lock_wait : nullptr};
  QueryRecorder recorder(host.runner);
  const HostView view{recorder, tools};
  // The reboot recorded before is confirmed or taken back in memory, as a run would find it.
  BootSeen boot(host.bootId);
  listSlots(options, preview.status, outcome);
  outcome.confirmation =
      confirmRecordedReboot(preview.status, boot, bootedDeploymentQuery(config, host.runner), true);
  PreviewVisitor visitor(config, preview.status.Ledger, context, view, recorder, options.repair,
                         options.reboot_when_needed && !preview.status.System.Rebooted);
  if (!cameUpInAnotherDeployment(outcome, preview.status)) {
    walkPlan(options, preview.status, visitor, outcome);
  }
  // A preview never posts: taking a slot is a change on the server.
  if (!options.reboot_lock.empty() && outcome.reboot.decision == RebootDecision::kDue) {
    logLine("Reboot: a run would first ask " + addressWithoutPassword(options.reboot_lock) +
            " (group " + options.reboot_group + ") for a reboot slot");
  }
  // Where a run would change the host, it first makes sure that it can record the change; its
  // preview says what that finds, in the same words and with the same exit status.
  if (runWouldChange(outcome)) {
    if (Status can = probeStatusRewrite(preview.files.status_path, preview.status); !can) {
      outcome.error = "Error updating YAML file: " + can.error().text;
      logLine(*outcome.error);
      outcome.record = std::move(preview.status);
      return std::move(preview.outcome);
    }
  }
  outcome.record = std::move(preview.status);

  logLine(summaryOf(outcome));
  return std::move(preview.outcome);
}

}  // namespace hostprep
