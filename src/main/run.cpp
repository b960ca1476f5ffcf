#include "main/run.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "checks/connectivity.h"
#include "common/boot_id.h"
#include "common/logger.h"
#include "common/paths.h"
#include "common/read_file.h"
#include "common/standard_streams.h"
#include "config/config.h"
#include "config/ledger.h"
#include "config/status.h"
#include "main/check.h"
#include "main/cli.h"
#include "main/image_mode.h"
#include "main/plan.h"
#include "main/reboot_confirm.h"
#include "main/reboot_need.h"
#include "main/reboot_slot.h"
#include "main/startup.h"
#include "outcome/exit_status.h"
#include "outcome/outcome.h"
#include "report/report.h"
#include "runner/host_queries.h"
#include "runner/path_search.h"
#include "tasks/drift.h"

namespace hostprep {
namespace {

// The closing report: when hostprep first ran here, then each slot's flag in the report's order.
void logStatusReport(ConfigInit& record) {
  logLine("Status:");
  logLine("- Deployed at: " + record.System.DeployedAt + "\n");
  for (std::string_view status_key : kReportOrder) {
    const Slot& slot = *findSlot(status_key);
    logLine("- " + std::string(slot.report_label) + ": " +
            (slot.recorded(record) ? "true\n" : "false\n"));
  }
}

// Records `status_key` as `value` in the run's status file. A failed write ends the run: its
// line is the outcome's error.
bool record(Started& run, std::string_view status_key, bool value) {
  Status written = updateYAMLValue(run.files.status_path, status_key, value, run.status);
  if (written) return true;
  run.outcome.error = "Error updating YAML file: " + written.error().text;
  logLine(*run.outcome.error);
  return false;
}

// Whether the run can record what it does, asked once, before its first change to the host (a
// task's commands, a repair's, the reboot's record): a status file on a read-only mount, on a
// full file system or made immutable would otherwise be found only once the work is done, and the
// host changed with no record of it. A failure is the run's error, in the words of the status
// write that would have failed.
class RecordCheck {
 public:
  explicit RecordCheck(Started& run) : run_(run) {}

  bool passed() {
    if (passed_) return *passed_;
    Status probed = probeStatusRewrite(run_.files.status_path, run_.status);
    passed_ = probed.ok();
    if (!probed) {
      run_.outcome.error = "Error updating YAML file: " + probed.error().text;
      logLine(*run_.outcome.error);
    }
    return *passed_;
  }

 private:
  Started& run_;
  std::optional<bool> passed_;
};

// A due reboot meets the locks that logind holds on the shutdown before anything is recorded: a
// blocking one makes the reboot blocked (systemd 252 lets root's reboot through one, later ones
// refuse it, and neither says who holds it); a delaying one is told, since the shutdown waits for
// it. A host whose logind cannot be asked (a chroot) reboots as asked.
void askInhibitors(CommandRunner& runner, RebootStep& reboot) {
  Result<std::vector<ShutdownInhibitor>> held = queryShutdownInhibitors(runner);
  if (!held.ok()) {
    logLine("Shutdown inhibitors cannot be asked (" + held.error().text +
            "); the reboot goes on as asked.");
    return;
  }
  for (const ShutdownInhibitor& inhibitor : *held) {
    const RebootBlocker named{.who = inhibitor.who, .why = inhibitor.why, .pid = inhibitor.pid};
    if (inhibitor.mode == "block") {
      reboot.blocked_by.push_back(named);
      logLine("Reboot blocked by " + blockedReason(named) + ".");
    } else {
      logLine("Shutdown delayed by \"" + named.who + "\" (process " + std::to_string(named.pid) +
              "): " + named.why + " (" + inhibitor.mode +
              "); logind holds the shutdown for it up to its InhibitDelayMaxSec.");
    }
  }
  if (!reboot.blocked_by.empty()) reboot.decision = RebootDecision::kBlocked;
}

// The run's visitor of the plan: runs each selected slot that is not recorded yet and records it
// when its task made progress and logged no error (a slot with a failed item is done again,
// whole, by the next run). At the reboot decision it tells what was decided, and ends the walk
// when the reboot is due: rebootStep() takes it from there.
class RunVisitor : public PlanVisitor {
 public:
  RunVisitor(const Options& options, Host& host, Started& run, const TaskContext& context,
             const HostView& view, RecordCheck& can_record, RebootNeedTracker& need)
      : options_(options),
        host_(host),
        run_(run),
        context_(context),
        view_(view),
        can_record_(can_record),
        need_(need) {}

  bool visitSlot(const Slot& slot, SlotOutcome& outcome) override {
    if (outcome.recorded_before) return visitRecorded(slot, outcome);
    if (!can_record_.passed()) return false;
    const SlotItems items = itemsOf(slot, run_.files.config);
    if (slot.reboot_worthy) need_.beforePackageSlot();
    outcome.task = runTask(slot, context_, items);
    if (!outcome.task.failed() && !outcome.task.progressed()) {
      outcome.result = SlotResult::kNothingToDo;
      return true;
    }
    // The reboot's need goes into the same rewrite as the flag: a later slot that fails holds
    // the reboot back, and the retry changes nothing on the reboot list. A failed task counts
    // too: what it did change, the retry finds in place.
    const bool need_changed = keepChanges(slot);
    if (outcome.task.failed()) {
      outcome.result = SlotResult::kFailed;
      return !need_changed || recordNeed();
    }
    outcome.result = SlotResult::kDone;
    // The ledger entry goes into the same rewrite as the flag: neither is ever written alone.
    if (keepsLedger(slot)) {
      run_.status.Ledger.Covered.insert_or_assign(std::string(slot.status_key),
                                                  coverageOf(items.names, items.pairs));
    }
    if (!record(run_, slot.status_key, true)) return false;
    outcome.recorded_after = true;
    return true;
  }

  bool visitReboot(RebootStep& reboot, const RunOutcome& so_far) override {
    if (need_.active() &&
        (reboot.decision == RebootDecision::kDue || reboot.decision == RebootDecision::kHeldBack)) {
      if (!decideNeed(reboot, so_far)) return false;
    }
    if (reboot.decision == RebootDecision::kDue) askInhibitors(context_.runner, reboot);
    takeRebootSlot(options_, host_, reboot);
    if (reboot.decision == RebootDecision::kHeldBack)
      logLine("Reboot held back: " + heldBackReason(so_far) + ".");
    if (reboot.decision == RebootDecision::kNotHappened)
      logLine("Reboot not asked again: " + notHappenedReason(so_far) + ".");
    if (reboot.may_be_needed) logLine(std::string(kRebootMayBeNeeded));
    if (reboot.added_after_reboot) logLine(std::string(kRebootMayBeNeededAdded));
    return reboot.decision != RebootDecision::kDue;
  }

 private:
  // A recorded slot: its ledger checked against the configuration (an adopted entry, or dropped
  // items forgotten, written at once), under --repair compared with the host on the items it
  // covers, then the items added since done. False when a status write failed.
  bool visitRecorded(const Slot& slot, SlotOutcome& outcome) {
    outcome.result = SlotResult::kAlreadyRecorded;
    if (!keepsLedger(slot))
      return !options_.repair || repair(slot, itemsOf(slot, run_.files.config), outcome);
    LedgerCheck check = checkLedger(slot, view_, run_.files.config, run_.status.Ledger);
    outcome.adopted = check.adopted;
    if (check.changed) {
      run_.status.Ledger.Covered.insert_or_assign(std::string(slot.status_key), check.covered);
      if (!can_record_.passed() || !record(run_, slot.status_key, true)) return false;
    }
    if (options_.repair && !repair(slot, itemsIn(check.covered), outcome)) return false;
    // A failed repair took the record back: the next run does the whole slot, added items too.
    if (!check.delta.hasAdded() || !outcome.recorded_after) return true;
    return extend(slot, check.delta.added, outcome);
  }

  // The items added to a recorded slot's list since it was recorded, through the slot's own task
  // (which asks the host first, as in a first run). The slot is recorded again with its whole
  // list once they are done; when one failed the record stays as it was for the items it
  // covered, and the next run does the added ones again.
  bool extend(const Slot& slot, const SlotCoverage& added, SlotOutcome& outcome) {
    outcome.added = added;
    if (!can_record_.passed()) return false;
    if (slot.reboot_worthy) need_.beforePackageSlot();
    outcome.extension = runTask(slot, context_, itemsIn(added));
    const bool need_changed = keepChanges(slot);
    const bool repaired =
        outcome.result == SlotResult::kRepaired || outcome.result == SlotResult::kDrift;
    if (outcome.extension.failed()) {
      if (!repaired) outcome.result = SlotResult::kExtensionFailed;
      logLine("Added items of " + slotName(slot) +
              " failed: the record stands for the items it covered, and a later run does the "
              "added ones again");
      return !need_changed || recordNeed();
    }
    const SlotItems items = itemsOf(slot, run_.files.config);
    run_.status.Ledger.Covered.insert_or_assign(std::string(slot.status_key),
                                                coverageOf(items.names, items.pairs));
    if (!record(run_, slot.status_key, true)) return false;
    if (!repaired) outcome.result = SlotResult::kExtended;
    logLine("Recorded " + slotName(slot) + " with its added items");
    return true;
  }

  // A recorded slot under --repair: asked about, and where it drifted, its task is run on the
  // drifted items. The record stands when that worked and is taken back when it did not, so that
  // it never claims what the host does not show and a later run does the slot again, whole. A
  // query that could not tell leaves the slot as it is.
  bool repair(const Slot& slot, const SlotItems& covered, SlotOutcome& outcome) {
    compareRecorded(slot, view_, covered, outcome);
    if (outcome.result != SlotResult::kDrift || outcome.drift.cannot_tell) return true;
    const std::string name = slotName(slot);
    if (!can_record_.passed()) return false;
    if (slot.reboot_worthy) need_.beforePackageSlot();
    outcome.task = redoDrifted(slot, context_, run_.files.config, outcome.drift);
    const bool need_changed = keepChanges(slot);
    if (outcome.task.failed()) {
      outcome.result = SlotResult::kRepairFailed;
      logLine("Repair of " + name + " failed: recorded as not done, so a later run does it again");
      // What the slot covered goes with its record: the run that does it again writes both.
      run_.status.Ledger.Covered.erase(std::string(slot.status_key));
      if (!record(run_, slot.status_key, false)) return false;
      outcome.recorded_after = false;
      return true;
    }
    if (!outcome.task.progressed()) {
      logLine("Repair of " + name + ": nothing to issue, the host still differs");
      return !need_changed || recordNeed();
    }
    outcome.result = SlotResult::kRepaired;
    logLine("Repaired " + name);
    return !need_changed || recordNeed();
  }

  // After a reboot-worthy slot's task ran, whatever became of the slot: the packages it changed
  // join the run's, and the need they make is set in the ledger for the slot's next rewrite.
  // Items added to a recorded slot and a repair change packages as a first run does, and a run
  // that found no need earlier must not keep that answer past them. True when the need changed.
  bool keepChanges(const Slot& slot) {
    if (!slot.reboot_worthy) return false;
    std::optional<RebootNeedRecord> need = need_.afterPackageSlot(slot, run_.status.Ledger);
    if (!need) return false;
    run_.status.Ledger.RebootNeed = std::move(need);
    return true;
  }
  // A rewrite for the need alone, where no flag of the slot is written after it.
  bool recordNeed() { return record(run_, kSystemRebooted, run_.status.System.Rebooted); }

  const Options& options_;
  Host& host_;
  Started& run_;
  const TaskContext& context_;
  const HostView& view_;
  RecordCheck& can_record_;
  RebootNeedTracker& need_;

  // Under --reboot-when-needed: whether the package work needs the reboot, told and kept in the
  // ledger (a run that holds the reboot back keeps it for the one that finishes). A reboot that
  // none of it needs is not made, and the slots after it run. False when the write failed.
  bool decideNeed(RebootStep& reboot, const RunOutcome& so_far) {
    RebootNeedRecord need = need_.decide(run_.status, so_far.slots);
    reboot.need = need.Reason;
    if (need.Needed) {
      logLine("Reboot needed: " + need.Reason + ".");
    } else if (reboot.decision == RebootDecision::kDue) {
      logLine("Reboot not needed: " + need.Reason + ".");
      reboot.decision = RebootDecision::kNotNeeded;
    }
    if (run_.status.Ledger.RebootNeed == need) return true;
    run_.status.Ledger.RebootNeed = std::move(need);
    return record(run_, kSystemRebooted, false);
  }
};

// Told a run's outcome; an error says that it could not be told (the report not written whole).
using OutcomeSink = std::function<Status(const RunOutcome& outcome)>;

// Tells `before_handover` the run's outcome as it would stand with the reboot handed over; false
// when that failed, which is then the run's error: the caller asked for a document that it did
// not get, and a reboot must not follow it.
bool toldBeforeHandover(Started& run, const OutcomeSink& before_handover, bool to_caller) {
  RunOutcome handing_over = run.outcome;
  handing_over.reboot.decision = RebootDecision::kHandedOver;
  handing_over.reboot.to_caller = to_caller;
  Status told = before_handover(handing_over);
  if (told) return true;
  run.outcome.error = "Error writing report: " + told.error().text;
  logLine(*run.outcome.error);
  return false;
}

// The deployment the reboot is to come up in, on an ostree host; empty elsewhere, or where it
// cannot be told (the next run then confirms the reboot by its boot id alone).
std::string expectedDeployment(Host& host, const Started& run) {
  if (!isFcos(run.files.config)) return {};
  Result<std::string> next = deploymentToBoot(host.runner);
  if (next) return *next;
  logLine("The deployment to boot cannot be told (" + next.error().text +
          "); the next run confirms the reboot by its boot id alone.");
  return {};
}

// The reboot of a run whose decision is due, and what became of it. The reboot is recorded
// before the wait, so that a reboot that ends the process cannot lose it, with the boot it was
// asked in, so that the next run can tell whether it happened; the record is taken back when the
// reboot was not handed over. The need stays until the next run confirms the reboot: one that
// never came must not lose it. `before_handover` is told the run's outcome as it
// stands once the reboot is handed over, just before systemctl is called: the shutdown that
// systemctl starts may end this process before it returns.
RebootStep rebootStep(const Options& options, Host& host, Started& run, RecordCheck& can_record,
                      BootSeen& boot, const OutcomeSink& before_handover) {
  RebootStep step = run.outcome.reboot;
  auto decided = [&step](RebootDecision decision) {
    step.decision = decision;
    return step;
  };
  if (host.holdStopSignals) host.holdStopSignals();
  if (!can_record.passed()) return decided(RebootDecision::kFailed);
  std::optional<RebootAskedRecord>& asked = run.status.Ledger.RebootAsked;
  const std::optional<RebootAskedRecord> asked_before = asked;
  asked = rebootAskedNow(
      asked_before,
      boot.id("the reboot is recorded without it, and the next run cannot confirm it"),
      formatDeployedAt(host.clock()), expectedDeployment(host, run));
  // The report written before the handover tells it too.
  step.asked = run.outcome.reboot.asked = asked;
  // A reboot that was never handed over is no attempt.
  auto taken_back = [&] {
    asked = asked_before;
    return record(run, kSystemRebooted, false);
  };
  if (!record(run, kSystemRebooted, true)) return decided(RebootDecision::kFailed);
  if (options.reboot_by_caller) {
    logLine("Reboot recorded; the caller reboots the system (--reboot-by-caller).");
    // The caller reboots on the exit status alone, so its document goes out first too.
    if (toldBeforeHandover(run, before_handover, true)) {
      step.to_caller = true;
      return decided(RebootDecision::kHandedOver);
    }
  }
  RebootOutcome rebooted = options.reboot_by_caller
                               ? RebootOutcome{}
                               : rebootSystem(options.reboot, host.runner, host.sleep, [&] {
                                   return toldBeforeHandover(run, before_handover, false);
                                 });
  if (rebooted.handed_over) return decided(RebootDecision::kHandedOver);
  if (!taken_back()) return decided(RebootDecision::kFailed);
  logLine("Reboot not done: the status file records the system as not rebooted.");
  step.error = rebooted.error;
  if (rebooted.signal == 0) return decided(RebootDecision::kFailed);
  step.signal = rebooted.signal;
  return decided(RebootDecision::kTakenBack);
}

// The log and the record are the same whether or not every task did its job; only the exit
// status tells a later run (or the service's retry) to carry on.
// Offline, no slot runs: the plan as it stands, and the reboot decision on what is recorded, so
// that a host with nothing left to do is told apart from one a later run must finish.
// Whether the host shows every one of `items` in place, by the slot's read-only query (nothing to
// ask for none); a slot without a query (the update) never does: it is work to do.
bool inPlace(const Slot& slot, const HostView& view, const SlotItems& items) {
  if (!comparedWithHost(slot)) return false;
  if (items.names.empty() && items.pairs.empty()) return true;
  const DriftFound found = askDrift(slot, view, items);
  return !found.cannot_tell && std::all_of(found.items.begin(), found.items.end(),
                                           [](const ItemState& item) { return item.matches; });
}

// Offline, no task runs: the plan as it stands, the ledger checked (an adopted entry is written
// at once here too), and the reboot decision on what is recorded, so that a host with nothing
// left to do is told apart from one a later run must finish. A slot is done offline when it is
// recorded with nothing added, or when the host shows every item it lists (an empty list
// included). Only read-only queries of the host run; none of them needs the network. False when
// a status write failed.
bool planOffline(const Options& options, Host& host, Started& run, RunOutcome& outcome) {
  listSlots(options, run.status, outcome);
  const PackageTools tools = host.packageTools(isFcos(run.files.config));
  const HostView view{host.runner, tools};
  bool all_recorded = true;
  for (SlotOutcome& slot : outcome.slots) {
    if (!slot.selected) continue;
    const Slot& row = *slot.slot;
    SlotItems left = itemsOf(row, run.files.config);
    if (slot.recorded_before) {
      slot.result = SlotResult::kAlreadyRecorded;
      if (!keepsLedger(row)) continue;
      LedgerCheck check = checkLedger(row, view, run.files.config, run.status.Ledger);
      slot.adopted = check.adopted;
      if (check.changed) {
        run.status.Ledger.Covered.insert_or_assign(std::string(row.status_key), check.covered);
        if (!record(run, row.status_key, true)) return false;
      }
      if (!check.delta.hasAdded()) continue;
      slot.added = check.delta.added;
      left = itemsIn(slot.added);
    } else if (!keepsLedger(row)) {
      all_recorded = false;
      continue;
    }
    all_recorded = false;
    slot.result = inPlace(row, view, left) ? SlotResult::kMatches : SlotResult::kNotRun;
  }
  decideRebootStep(options.reboot, run.status, outcome);
  if (outcome.reboot.decision == RebootDecision::kNotHappened)
    logLine("Reboot not asked again: " + notHappenedReason(outcome) + ".");
  if (nothingLeftToDo(outcome)) {
    logLine(all_recorded ? "Every task asked for is recorded; nothing is left to do."
                         : "Every task asked for is recorded or in place on the host; nothing is "
                           "left to do.");
  }
  return true;
}

// The reboot recorded before this run, confirmed or taken back before anything else and written
// at once, online or not: a reboot that did not happen must not let the slots after it run.
// False when the write failed.
bool confirmBeforeWalk(Host& host, Started& run, BootSeen& boot) {
  run.outcome.confirmation = confirmRecordedReboot(
      run.status, boot, bootedDeploymentQuery(run.files.config, host.runner), false);
  if (!run.outcome.confirmation) return true;
  return record(run, kSystemRebooted, run.status.System.Rebooted);
}

RunOutcome runWithOptions(const Options& options, Host& host, const OutcomeSink& before_handover) {
  StartUp start = startUp(options, host);
  if (RunOutcome* ended = std::get_if<RunOutcome>(&start)) return std::move(*ended);
  Started& run = std::get<Started>(start);
  RunOutcome& outcome = run.outcome;
  BootSeen boot(host.bootId);
  listSlots(options, run.status, outcome);
  if (!confirmBeforeWalk(host, run, boot)) {
    outcome.record = std::move(run.status);
    return std::move(run.outcome);
  }
  if (cameUpInAnotherDeployment(outcome, run.status)) {
    // Nothing is left to walk.
  } else if (!outcome.probe->tasksMayRun()) {
    planOffline(options, host, run, outcome);
  } else {
    const PackageTools tools = host.packageTools(isFcos(run.files.config));
    outcome.image_mode = detectImageMode(run.files.config, options, host);
    std::optional<PackageLockWait> lock_wait = packageLockWait(options, host, tools);
    const TaskContext context{options.verbose,
                              host.runner,
                              tools,
                              logLine,
                              upgradesImage(outcome.image_mode),
                              lock_wait ? &*lock_wait : nullptr};
    const HostView view{host.runner, tools};
    RecordCheck can_record(run);
    RebootNeedTracker need(
        options.reboot_when_needed && options.reboot > 0 && !run.status.System.Rebooted,
        host.runner, tools, host.readFilesIn);
    RunVisitor visitor(options, host, run, context, view, can_record, need);
    walkPlan(options, run.status, visitor, outcome);
    if (outcome.reboot.decision == RebootDecision::kDue) {
      outcome.reboot = rebootStep(options, host, run, can_record, boot, before_handover);
    }
  }
  if (noRebootPending(outcome.reboot.decision)) releaseRebootSlot(options, host);
  // Moved, not copied: a ledger of a large configuration is as large as it.
  outcome.record = std::move(run.status);
  // A run that ended early, or went into the reboot, has no report.
  if (outcome.error || outcome.reboot.decision == RebootDecision::kHandedOver ||
      outcome.reboot.decision == RebootDecision::kTakenBack ||
      outcome.reboot.decision == RebootDecision::kFailed) {
    return std::move(run.outcome);
  }
  logStatusReport(*outcome.record);
  logLine("Done!");
  return std::move(run.outcome);
}

// What the guard against running out of memory needs to know of the run: whether a report is
// asked for and already out, and enough of the options to write one.
struct ReportState {
  bool wanted = false;
  bool written = false;  // or tried: a document is never begun twice
  bool failed = false;   // the document did not go out whole
  bool preview = false;
  uint64_t delay_minutes = 0;
};

int runUnguarded(const std::vector<std::string>& args, Host& host, ReportState& state) {
  ParseOutcome parsed = parseCommandLine(args);
  if (!parsed.options) {
    writeStandardError(parsed.stderr_text);
    // -h and --version: a screen for a person, whose failure to show is plain to see.
    static_cast<void>(writeStandardOutput(parsed.stdout_text));
    return parsed.exit_status;
  }
  if (!anyAction(*parsed.options)) {
    logLine("No action specified.");
    writeStandardError(usageText(invocationName(args)));
    return kExitOk;
  }
  const Options& options = *parsed.options;
  state = {.wanted = options.json, .preview = options.check, .delay_minutes = options.reboot};
  // Written once: before the reboot is handed over, or else when the run or the preview ends.
  // Standard output is written unbuffered, so the document is out before the process goes on.
  OutcomeSink report = [&](const RunOutcome& outcome) -> Status {
    if (!state.wanted || state.written) return {};
    state.written = true;
    Status written =
        writeStandardOutput(reportDocument(outcome, exitStatusOf(outcome), programVersion()));
    state.failed = !written;
    return written;
  };
  RunOutcome outcome =
      options.check ? checkWithOptions(options, host) : runWithOptions(options, host, report);
  // A caller that asked for the document and cannot have it is told why, and by the exit
  // status; what the run did stays recorded.
  if (Status told = report(outcome); !told) {
    logLine("Error writing report: " + told.error().text);
    return kExitError;
  }
  return state.failed ? kExitError : exitStatusOf(outcome);
}

constexpr std::string_view kOutOfMemory = "Error: out of memory";

// Stamps the log with `clock` for as long as it lives, then puts the clock before back.
class LogClock {
 public:
  explicit LogClock(Clock clock) : before_(Logger::instance().exchangeClock(std::move(clock))) {}
  ~LogClock() { Logger::instance().setClock(std::move(before_)); }
  LogClock(const LogClock&) = delete;
  LogClock& operator=(const LogClock&) = delete;

 private:
  Clock before_;
};

}  // namespace

// Memory can run out anywhere in a run (a service or a container with a memory limit, a huge
// document): the run then ends on an error like any other instead of aborting. The status file
// stays whole, since every rewrite replaces it in one rename. The unwinding has given back what
// the failed work held, so logging the line normally succeeds; should even that fail, the line
// goes out without its time stamp.
int run(const std::vector<std::string>& args, Host& host) {
  const LogClock log_clock(host.clock);
  ReportState state;
  try {
    return runUnguarded(args, host, state);
  } catch (const std::bad_alloc&) {
    try {
      logLine(kOutOfMemory);
    } catch (const std::bad_alloc&) {
      writeStandardError(kOutOfMemory);
      writeStandardError("\n");
    }
    // The report of such a run has nothing but its error: what the run held is gone.
    if (state.wanted && !state.written) {
      try {
        const RunOutcome outcome{.preview = state.preview,
                                 .error = std::string(kOutOfMemory),
                                 .reboot = rebootUndecided(state.delay_minutes)};
        // The exit status is an error's either way.
        static_cast<void>(
            writeStandardOutput(reportDocument(outcome, kExitError, programVersion())));
      } catch (const std::bad_alloc&) {
        // Then no document: the caller sees the exit status and the line above.
      }
    }
    return kExitError;
  }
}

int run(int argc, char** argv) {
  claimStandardDescriptors();
  ignoreBrokenPipes();
  std::vector<std::string> args(argv, argv + argc);
  ProcessRunner runner;
  Host host{
      .runner = runner,
      .checkConnectivity = checkInternetConnectivity,
      .sleep = sleepFor,
      .workingDirectory = currentDirectory,
      .packageTools = detectPackageTools,
      .holdStopSignals = holdStopSignals,
      .clock = systemTime,
      .hasTool = [](const std::string& program) { return findOnPath(program).ok(); },
      .lockReads = hostLockReads(),
      .fleetLock =
          [](const FleetLockCall& call) { return postFleetLock(call, std::chrono::seconds(30)); },
      // The ID file is 33 bytes; a larger one is no machine ID.
      .machineId = [] { return readWholeFile("/etc/machine-id", 4096); },
      .bootId = readBootId,
      .readFilesIn =
          [](const std::string& directory, std::string_view suffix) {
            return readFilesEndingIn(directory, suffix, std::size_t{1} << 20);
          }};
  return run(args, host);
}

}  // namespace hostprep
