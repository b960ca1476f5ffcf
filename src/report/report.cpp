/*
 * Turns the outcome values of one run or preview into a single line of JSON. reportDocument builds
 * the top level and takes its nested parts from helpers that read the outcome and hand back JSON
 * values, without changing it. For each slot, slotOf merges what its task did, how its items
 * compared with the host and what was added since it was recorded, and the preview flag passed
 * down decides between "would-run" and "done". Enumerators become fixed words through the name
 * functions, while rebootReasonOf composes a sentence for people. Fields appear in the order they
 * are first assigned, so moving an assignment reorders the document.
 */
#include "report/report.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/slots.h"
#include "outcome/exit_status.h"
#include "runner/wait_status.h"
#include "tasks/drift.h"
#include "tasks/tasks.h"

namespace hostprep {
namespace {

// Ordered, so that a document reads in the order the format lists its fields.
using Json = nlohmann::ordered_json;

// Only an absent text becomes null; a present but empty one stays "". Where empty should also read
// as null, textOrNullIfEmpty is used instead.
Json textOrNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The text is copied into the JSON value, so the result does not depend on the pointer staying
// valid.
Json textOrNull(const std::string* text) { return text ? Json(*text) : Json(nullptr); }

// Where the host stands, for a caller that reads one field: the exit status alone cannot tell a
// reboot handed over from a finished host.
const char* stateOf(const RunOutcome& outcome, int exit_status) {
  // Tested before the exit status, so a reboot handed over reads "rebooting" whatever status goes
  // with it.
  if (outcome.reboot.decision == RebootDecision::kHandedOver) return "rebooting";
  if (exit_status == kExitOk) return "done";
  // An error in the outcome gives "failed" under any status but kExitOk, which the line above has
  // already answered. "unfinished" is left for a status that is neither of the two, with no error
  // set.
  if (exit_status == kExitError || outcome.error) return "failed";
  return "unfinished";
}

// These words are part of the format, so an enumerator can be renamed freely but its word cannot.
// In this and the next name functions the last enumerator breaks out to the final return, which
// gives a value outside the enumeration a word too. Having no default lets a compiler warn about
// an enumerator that is not handled.
const char* kindName(Finding::Kind kind) {
  switch (kind) {
    case Finding::Kind::kConflict:
      return "conflict";
    case Finding::Kind::kName:
      return "name";
    case Finding::Kind::kLint:
      break;
  }
  return "lint";
}

const char* resultName(SlotResult result) {
  switch (result) {
    case SlotResult::kNotSelected:
      return "not-selected";
    case SlotResult::kAlreadyRecorded:
      return "already-recorded";
    case SlotResult::kDone:
      return "done";
    case SlotResult::kNothingToDo:
      return "nothing-to-do";
    // Three kinds of failure share one word, so the slot's result does not tell a failed repair or
    // extension from a failed first run.
    case SlotResult::kFailed:
    case SlotResult::kRepairFailed:
    case SlotResult::kExtensionFailed:
      return "failed";
    case SlotResult::kExtended:
      return "extended";
    case SlotResult::kRepaired:
      return "repaired";
    case SlotResult::kNotRun:
      return "not-run";
    case SlotResult::kPending:
      return "pending";
    case SlotResult::kMatches:
      return "matches";
    case SlotResult::kDrift:
      return "drift";
    case SlotResult::kRefused:
      return "refused";
    case SlotResult::kNotCompared:
      break;
  }
  return "not-compared";
}

const char* decisionName(RebootDecision decision) {
  switch (decision) {
    case RebootDecision::kNotAsked:
      return "not-asked";
    case RebootDecision::kNotDue:
      return "not-due";
    case RebootDecision::kHeldBack:
      return "held-back";
    case RebootDecision::kAlreadyRecorded:
      return "already-recorded";
    case RebootDecision::kDue:
      return "due";
    case RebootDecision::kHandedOver:
      return "handed-over";
    case RebootDecision::kTakenBack:
      return "taken-back";
    case RebootDecision::kBlocked:
      return "blocked";
    case RebootDecision::kWaitingForSlot:
      return "waiting-for-slot";
    case RebootDecision::kNotNeeded:
      return "not-needed";
    case RebootDecision::kNotHappened:
      return "not-happened";
    case RebootDecision::kFailed:
      break;
  }
  return "failed";
}

const char* confirmationStateName(RebootConfirmation::State state) {
  switch (state) {
    case RebootConfirmation::State::kConfirmed:
      return "confirmed";
    case RebootConfirmation::State::kNotHappened:
      return "not-happened";
    case RebootConfirmation::State::kWrongDeployment:
      return "wrong-deployment";
    case RebootConfirmation::State::kSetByHand:
      return "set-by-hand";
    case RebootConfirmation::State::kUnconfirmable:
      break;
  }
  return "unconfirmable";
}

// For fields where an empty string means that nothing is known: the reader gets null rather than
// "".
Json textOrNullIfEmpty(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// What the run found of the reboot recorded before it.
Json confirmationOf(const RebootConfirmation& found) {
  // Each inner pair starts with a string, which makes the JSON library build an object from the
  // braces and not an array. The other brace lists here rely on the same rule.
  Json out = {{"state", confirmationStateName(found.state)},
              {"asked_at", found.asked_at},
              {"boot_before", textOrNullIfEmpty(found.boot_before)},
              {"boot_after", textOrNullIfEmpty(found.boot_after)},
              {"attempts", found.attempts}};
  // This key and the ones below are left out, not set to null, where they do not apply, so a
  // reader has to test for their presence.
  if (found.state == RebootConfirmation::State::kNotHappened) {
    out["stopped_asking"] = found.stopped_asking;
  }
  // Once a deployment was expected both names are written, and an unknown booted one shows as
  // null.
  if (!found.expected_deployment.empty()) {
    out["expected_deployment"] = found.expected_deployment;
    out["booted_deployment"] = textOrNullIfEmpty(found.booted_deployment);
  }
  if (found.state == RebootConfirmation::State::kWrongDeployment) {
    out["taken_back"] = found.taken_back;
  }
  return out;
}

Json probeOf(const std::optional<ProbeOutcome>& probe) {
  if (!probe) return nullptr;
  Json json = {{"url", probe->url}};
  // Null here means that the probe was skipped, which is different from false. The reason below
  // depends on reachable alone, so a skipped probe that is not marked reachable still gives its
  // reason.
  json["reachable"] = probe->skipped ? Json(nullptr) : Json(probe->reachable);
  json["reason"] = probe->reachable ? Json(nullptr) : Json(probe->reason);
  return json;
}

// Whether another run held the lock when the preview looked, so that a caller's check mode can
// tell a host in the middle of a run from one whose work is merely pending.
Json lockOf(const std::optional<LockProbe>& lock) {
  // Null for the whole object means there is no lock result; a null holder_pid inside it means
  // only that the holder is not known.
  if (!lock) return nullptr;
  return {{"held_by_another_run", lock->held},
          {"holder_pid", lock->holder ? Json(*lock->holder) : Json(nullptr)}};
}

Json commandsOf(const TaskOutcome& task, bool preview) {
  Json commands = Json::array();
  for (const CommandOutcome& command : task.commands) {
    // The program comes first and each argument stays its own element, so nothing needs quoting:
    // program "rpm" with arguments "-q" and "bash" gives ["rpm","-q","bash"].
    Json argv = Json::array({command.command.program});
    for (const std::string& arg : command.command.args) argv.push_back(arg);
    // Preview is tested first, so a previewed command reads "would-run" even with an error set;
    // the error text is still written beside it.
    const char* result = preview ? "would-run" : command.error ? "failed" : "done";
    commands.push_back(
        {{"argv", std::move(argv)}, {"result", result}, {"error", textOrNull(command.error)}});
  }
  return commands;
}

// The items of a task that ran (or, in a preview, planned).
Json taskItemsOf(const TaskOutcome& task, bool preview) {
  Json items = Json::array();
  for (const ItemOutcome& item : task.items) {
    // The starting value stands for any result other than the two tested below. A failed item
    // reads "failed" in a preview as well.
    const char* result = "skipped";
    if (item.result == ItemResult::kDone) result = preview ? "would-run" : "done";
    if (item.result == ItemResult::kFailed) result = "failed";
    items.push_back(
        {{"name", item.name}, {"result", result}, {"error", textOrNull(task.errorOf(item))}});
  }
  return items;
}

// The items of a recorded slot compared with the host (by a preview or a repair). Where a repair
// ran (or, in a preview, would run) the slot's task on the drifted items, each of those also
// says what became of it and which of the slot's commands carried it.
Json driftItemsOf(const DriftFound& drift, const TaskOutcome& repair, bool preview) {
  Json items = Json::array();
  for (const ItemState& item : drift.items) {
    Json json = {{"name", item.name}};
    // An item that could not be compared takes the reason held for the whole slot, so several such
    // items repeat the same text.
    if (!item.told) {
      json["result"] = "cannot-tell";
      json["error"] = drift.cannot_tell ? Json(drift.cannot_tell->text) : Json(nullptr);
    } else {
      json["result"] = item.matches ? "matches" : "drift";
      json["error"] = nullptr;
    }
    json["difference"] = item.matches ? Json(nullptr) : Json(item.difference);
    for (const ItemOutcome& redone : repair.items) {
      // Items are paired with the repair by name, and those that already match keep their result.
      // The loop does not stop at the first hit, so with a repeated name the last one decides.
      if (item.matches || redone.name != item.name) continue;
      // Overwrites the comparison's word: an item set to "drift" above becomes "done" after a
      // repair that worked, "would-run" in a preview and "failed" if its repair failed. The error
      // is replaced along with it, and "command" exists only on items that reach this point.
      json["result"] = redone.result == ItemResult::kFailed    ? "failed"
                       : redone.result == ItemResult::kSkipped ? "skipped"
                       : preview                               ? "would-run"
                                                               : "done";
      json["error"] = textOrNull(repair.errorOf(redone));
      json["command"] = redone.command ? Json(*redone.command) : Json(nullptr);
    }
    items.push_back(std::move(json));
  }
  return items;
}

Json slotOf(const SlotOutcome& slot, bool preview) {
  // The result is tested as well as the drift data because a compared slot may have no items to
  // show. A slot with kMatches and an empty drift list then gives an empty array instead of
  // falling back to the task's items.
  const bool compared = !slot.drift.items.empty() || slot.drift.cannot_tell ||
                        slot.result == SlotResult::kMatches || slot.result == SlotResult::kDrift ||
                        slot.result == SlotResult::kRepaired ||
                        slot.result == SlotResult::kRepairFailed;
  // The task's commands go in first, so appending the extension's commands later does not shift
  // their positions.
  Json commands = commandsOf(slot.task, preview);
  Json items =
      compared ? driftItemsOf(slot.drift, slot.task, preview) : taskItemsOf(slot.task, preview);
  // The items added since the slot was recorded follow those it covered, each marked, with the
  // commands that carried them after the slot's other commands.
  for (Json& command : commandsOf(slot.extension, preview)) commands.push_back(std::move(command));
  for (Json& item : taskItemsOf(slot.extension, preview)) {
    // Present only on items from the extension; the slot's other items have no "added" key at all.
    item["added"] = true;
    items.push_back(std::move(item));
  }
  // The slot pointer is dereferenced unchecked, so each outcome must point to its slot. The
  // commands and items are moved out here and cannot be used afterwards.
  return {{"status_key", slot.slot->status_key},
          {"selected", slot.selected},
          {"recorded_before", slot.recorded_before},
          {"recorded_after", slot.recorded_after},
          {"result", resultName(slot.result)},
          {"extended", slot.extended()},
          {"adopted", slot.adopted},
          {"commands", std::move(commands)},
          {"items", std::move(items)}};
}

// The two flags are looked at before the decision, so their text replaces the one the decision
// would give; if both are set, may_be_needed wins.
Json rebootReasonOf(const RunOutcome& outcome) {
  const RebootStep& reboot = outcome.reboot;
  // On a rebooted host, repaired package work brings no second reboot; the operator decides.
  if (reboot.may_be_needed) return std::string(kRebootMayBeNeeded);
  if (reboot.added_after_reboot) return std::string(kRebootMayBeNeededAdded);
  switch (reboot.decision) {
    case RebootDecision::kNotAsked:
      return nullptr;
    case RebootDecision::kNotDue:
      // The order matters: an early end outranks the preview, and the preview outranks the probe.
      // The missing connection is therefore named only for a real run that ended without an error.
      if (outcome.error) return "no reboot: the run ended early";
      if (outcome.preview) return "no package work is recorded or pending";
      if (outcome.probe && !outcome.probe->reachable) return "no Internet connection: no task ran";
      return "no package work is recorded";
    case RebootDecision::kHeldBack:
      return heldBackReason(outcome);
    case RebootDecision::kAlreadyRecorded:
      return "the status file records the reboot as done";
    // Recorded work takes precedence in the wording. With only slot A pending the text is "package
    // work is pending (A) and no reboot is recorded"; once B is recorded it says "recorded (B)"
    // and A is not mentioned.
    case RebootDecision::kDue: {
      std::string pending = packageSlots(outcome, SlotResult::kPending);
      std::string recorded = packageSlots(outcome, std::nullopt);
      return "package work is " +
             (recorded.empty() ? "pending (" + pending + ")" : "recorded (" + recorded + ")") +
             " and no reboot is recorded";
    }
    case RebootDecision::kHandedOver:
      return "package work is recorded (" + packageSlots(outcome, std::nullopt) +
             "); the reboot was recorded and handed to " +
             (reboot.to_caller ? "the caller" : "systemctl");
    case RebootDecision::kTakenBack:
      return "the wait was cut short by signal " + std::to_string(reboot.signal) + " (" +
             signalName(reboot.signal) + "); the record was taken back";
    case RebootDecision::kNotNeeded:
      return "package work is recorded (" + packageSlots(outcome, std::nullopt) +
             ") but needs no reboot: " + reboot.need.value_or("");
    case RebootDecision::kBlocked: {
      std::string reason = "the shutdown is blocked by ";
      for (const RebootBlocker& blocker : reboot.blocked_by) {
        // The first blocker is recognised by its address, which works only because the loop
        // variable is a reference; with a copy, the separator would come before the first one too.
        // Blockers described as X and Y give "blocked by X, by Y".
        if (&blocker != &reboot.blocked_by.front()) reason += ", by ";
        reason += blockedReason(blocker);
      }
      return reason;
    }
    case RebootDecision::kWaitingForSlot:
      return "no reboot slot " + reboot.waiting_for + "; a later run asks again";
    case RebootDecision::kNotHappened:
      return notHappenedReason(outcome);
    case RebootDecision::kFailed:
      break;
  }
  // Reached for kFailed. The refusal by systemctl is preferred, then the run's own error, and with
  // neither the reason is null.
  if (reboot.error) return "systemctl refused the reboot: " + *reboot.error;
  return textOrNull(outcome.error);
}

}  // namespace

std::string reportDocument(const RunOutcome& outcome, int exit_status, std::string_view version) {
  Json document = {{"format", kReportFormat},
                   {"version", version},
                   {"mode", outcome.preview ? "check" : "run"},
                   {"repair", outcome.repair},
                   {"exit_status", exit_status},
                   {"state", stateOf(outcome, exit_status)},
                   {"error", textOrNull(outcome.error)},
                   {"probe", probeOf(outcome.probe)}};
  // The key exists only in check mode, so its absence marks a real run, and null a preview without
  // a lock result.
  if (outcome.preview) document["lock"] = lockOf(outcome.lock);
  Json findings = Json::array();
  for (const Finding& finding : outcome.findings) {
    findings.push_back({{"kind", kindName(finding.kind)},
                        {"message", finding.message},
                        {"line", finding.line ? Json(*finding.line) : Json(nullptr)}});
  }
  document["findings"] = std::move(findings);
  Json slots = Json::array();
  for (const SlotOutcome& slot : outcome.slots) slots.push_back(slotOf(slot, outcome.preview));
  document["slots"] = std::move(slots);
  // Assigns the whole object, so it has to come before the optional fields below; placed after
  // them it would wipe them out.
  document["reboot"] = {{"delay_minutes", outcome.reboot.delay_minutes},
                        {"decision", decisionName(outcome.reboot.decision)},
                        {"reason", rebootReasonOf(outcome)}};
  if (outcome.reboot.decision == RebootDecision::kHandedOver) {
    document["reboot"]["handed_to"] = outcome.reboot.to_caller ? "caller" : "systemctl";
    // A handover without these details still names its receiver, but has neither boot_id nor
    // attempt.
    if (const auto& asked = outcome.reboot.asked) {
      document["reboot"]["boot_id"] = textOrNullIfEmpty(asked->BootId);
      document["reboot"]["attempt"] = asked->Attempts;
    }
  }
  // Independent of the decision: this concerns the reboot recorded before the run, while the
  // fields around it concern the one this run decided on.
  if (outcome.confirmation) {
    document["reboot"]["confirmation"] = confirmationOf(*outcome.confirmation);
  }
  if (outcome.reboot.decision == RebootDecision::kTakenBack) {
    document["reboot"]["signal"] = outcome.reboot.signal;
  }
  if (outcome.reboot.need) document["reboot"]["need"] = *outcome.reboot.need;
  // For a blocked reboot the array is written even when empty, so a reader can loop over it
  // without a check.
  if (outcome.reboot.decision == RebootDecision::kBlocked) {
    Json blockers = Json::array();
    for (const RebootBlocker& blocker : outcome.reboot.blocked_by) {
      blockers.push_back({{"who", blocker.who}, {"why", blocker.why}, {"pid", blocker.pid}});
    }
    document["reboot"]["blocked_by"] = std::move(blockers);
  }
  // Replacing rather than refusing: a name in the configuration or a tool's message in another
  // encoding must not cost the caller the whole report.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace hostprep
