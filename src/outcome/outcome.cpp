#include "outcome/outcome.h"

#include <algorithm>
#include <optional>
#include <string>

#include "outcome/exit_status.h"

namespace hostprep {

bool nothingLeftToDo(const RunOutcome& outcome) {
  // A repair that did not get to ask the host cannot say that the host matches.
  if (outcome.repair) return false;
  return outcome.reboot.decision != RebootDecision::kDue &&
         outcome.reboot.decision != RebootDecision::kBlocked &&
         outcome.reboot.decision != RebootDecision::kWaitingForSlot &&
         outcome.reboot.decision != RebootDecision::kNotHappened &&
         std::all_of(outcome.slots.begin(), outcome.slots.end(), [](const SlotOutcome& slot) {
           return !slot.selected || (slot.recorded_after && !slot.extended()) ||
                  slot.result == SlotResult::kMatches;
         });
}

std::string packageSlots(const RunOutcome& outcome, std::optional<SlotResult> result) {
  std::string names;
  for (const SlotOutcome& slot : outcome.slots) {
    if (!slot.slot->reboot_worthy) continue;
    bool counts = result ? slot.result == *result || (*result == SlotResult::kFailed &&
                                                      slot.result == SlotResult::kRepairFailed)
                         : slot.recorded_after;
    if (!counts) continue;
    if (!names.empty()) names += ", ";
    names += slotName(*slot.slot);
  }
  return names;
}

std::string heldBackReason(const RunOutcome& outcome) {
  return "package work failed in this run (" + packageSlots(outcome, SlotResult::kFailed) +
         "); a later run finishes it, then reboots";
}

std::string blockedReason(const RebootBlocker& blocker) {
  return "\"" + blocker.who + "\" (process " + std::to_string(blocker.pid) + "): " + blocker.why +
         "; a later run reboots";
}

std::string notHappenedReason(const RunOutcome& outcome) {
  const std::optional<RebootConfirmation>& found = outcome.confirmation;
  if (found && found->state == RebootConfirmation::State::kWrongDeployment) {
    return "the reboot asked at " + found->asked_at + " came up in deployment " +
           found->booted_deployment + " instead of " + found->expected_deployment +
           "; the package work (" + found->taken_back +
           ") is taken back, and a later run does it again";
  }
  const RebootAskedRecord asked = outcome.reboot.asked.value_or(RebootAskedRecord{});
  return "the reboot was asked " + std::to_string(asked.Attempts) + " times in boot " +
         asked.BootId +
         " and did not happen; it is not asked again in this boot: reboot the host, or set "
         "rebooted: true in the status file";
}

int exitStatusOf(const RunOutcome& outcome) {
  switch (outcome.reboot.decision) {
    case RebootDecision::kHandedOver:
      return kExitOk;
    case RebootDecision::kTakenBack:
      return kExitSignalBase + outcome.reboot.signal;
    case RebootDecision::kFailed:
      return kExitError;
    default:
      break;
  }
  if (outcome.error) return kExitError;
  auto any = [&](SlotResult result) {
    return std::any_of(outcome.slots.begin(), outcome.slots.end(),
                       [&](const SlotOutcome& slot) { return slot.result == result; });
  };
  // Waiting cannot heal a refusal, so it is not left to the service's retry: a person must
  // change the image or the configuration.
  if (any(SlotResult::kRefused)) return kExitError;
  // A preview is unfinished business when a run would change something or the host drifted.
  const bool extension_failed =
      std::any_of(outcome.slots.begin(), outcome.slots.end(),
                  [](const SlotOutcome& slot) { return slot.extension.failed(); });
  // A reboot that did not come is one a person or a new boot settles; a later run goes on then.
  if (outcome.reboot.decision == RebootDecision::kNotHappened) return kExitUnfinished;
  if (outcome.preview) {
    bool work = outcome.reboot.decision == RebootDecision::kDue || any(SlotResult::kPending) ||
                any(SlotResult::kDrift) ||
                std::any_of(outcome.slots.begin(), outcome.slots.end(),
                            [](const SlotOutcome& slot) { return slot.extended(); });
    return work ? kExitUnfinished : kExitOk;
  }
  if (!outcome.probe) return kExitUnfinished;
  if (!outcome.probe->tasksMayRun()) return nothingLeftToDo(outcome) ? kExitOk : kExitUnfinished;
  // A repair is unfinished while a slot it went over is still off or could not be told.
  // A blocked reboot is one a later run makes, as a held-back one is.
  if (any(SlotResult::kFailed) || any(SlotResult::kRepairFailed) || any(SlotResult::kDrift) ||
      extension_failed || outcome.reboot.decision == RebootDecision::kBlocked) {
    return kExitUnfinished;
  }
  return outcome.reboot.decision == RebootDecision::kWaitingForSlot ? kExitWaitingForSlot : kExitOk;
}

}  // namespace hostprep
