/*
 * Settles the reboot that an earlier run recorded, by comparing the boot id and, where a query is
 * given, the deployment kept with that record against what the host reports now.
 * confirmRecordedReboot() edits the record in place and returns what it found;
 * cameUpInAnotherDeployment() reads that finding from the outcome, so it has to be stored there
 * first. rebootAskedNow() builds the record that a later confirmation compares, and its attempt
 * count decides when the asking stops. A preview makes the same edits to the record it is handed
 * and differs only in the wording it logs.
 */
#include "main/reboot_confirm.h"

#include <limits>
#include <utility>

#include "common/logger.h"
#include "config/slots.h"
#include "runner/host_queries.h"

namespace hostprep {

// The first result is kept even when it is a failure, so the read is not retried and `then`
// matters only on the first call. The returned pointer leads into `seen_` and is valid as long as
// this object.
const std::string* BootSeen::id(std::string_view then) {
  if (!seen_) {
    seen_ = read_ ? read_() : Result<std::string>(Error{"the host gives none"});
    if (!seen_->ok()) {
      logLine("The boot id cannot be read (" + seen_->error().text + "); " + std::string(then) +
              ".");
    }
  }
  return seen_->ok() ? &seen_->value() : nullptr;
}

Result<std::string> bootedDeployment(CommandRunner& runner) {
  Result<StagedDeployment> status = queryStagedDeployment(runner);
  if (!status) return status.error();
  // An empty checksum becomes an error, so that confirmRecordedReboot() falls back on the boot id
  // instead of taking it for a different deployment.
  if (status->booted_checksum.empty()) return Error{"no deployment is named as booted"};
  return status->booted_checksum;
}

DeploymentQuery bootedDeploymentQuery(const Config& config, CommandRunner& runner) {
  if (!isFcos(config)) return nullptr;
  // The query holds `runner` by reference, so the runner must outlive it.
  return [&runner] { return bootedDeployment(runner); };
}

Result<std::string> deploymentToBoot(CommandRunner& runner) {
  Result<StagedDeployment> status = queryStagedDeployment(runner);
  if (!status) return status.error();
  // A staged deployment without a checksum ends in the error below; the booted one does not stand
  // in for it, as it is not what the next boot comes up in.
  std::string next = status->staged ? status->checksum : status->booted_checksum;
  if (next.empty()) return Error{"the deployment names no checksum"};
  if (next.size() > kLongestDeployment) {
    return Error{"its checksum is longer than " + std::to_string(kLongestDeployment) +
                 " characters"};
  }
  return next;
}

namespace {

// The line a run logs, or its preview's: "Reboot: " and what a run would do.
void tell(bool preview, const std::string& run_line, const std::string& preview_line) {
  logLine(preview ? "Reboot: " + preview_line : run_line);
}

// Takes back the package slots that `record` holds, with their ledger entries; their names.
std::string takeBackPackageWork(ConfigInit& record) {
  std::string names;
  for (const Slot& slot : kSlots) {
    if (!slot.reboot_worthy || !slot.recorded(record)) continue;
    // recorded() gives a reference into `record`, so this clears the flag itself. The ledger entry
    // goes with it, or the slot would keep covered items while no longer being recorded.
    slot.recorded(record) = false;
    record.Ledger.Covered.erase(std::string(slot.status_key));
    names += (names.empty() ? "" : ", ") + slotName(slot);
  }
  return names;
}

}  // namespace

std::optional<RebootConfirmation> confirmRecordedReboot(ConfigInit& record, BootSeen& boot,
                                                        const DeploymentQuery& booted,
                                                        bool preview) {
  std::optional<RebootAskedRecord>& asked = record.Ledger.RebootAsked;
  // A record that was taken back waits for the next one, which counts its attempts on; only one
  // that the runs stopped asking for can be settled by a new boot.
  if (!asked || asked->confirmed() || (!record.System.Rebooted && !asked->StoppedAsking)) {
    return std::nullopt;
  }
  // Copied before any branch resets `asked`, so the result stays complete once the record is gone.
  RebootConfirmation found{.asked_at = asked->AskedAt,
                           .boot_before = asked->BootId,
                           .attempts = asked->Attempts,
                           .expected_deployment = asked->Deployment};
  const std::string at = asked->AskedAt;
  // What cannot be compared counts as done, as every reboot did before boot ids were kept.
  auto unconfirmable = [&] {
    found.state = RebootConfirmation::State::kUnconfirmable;
    asked.reset();
    record.Ledger.RebootNeed.reset();
    return found;
  };
  if (asked->BootId.empty()) {
    // With Rebooted false, only a record the runs stopped asking for gets this far. Without an id
    // no new boot can be shown, so it is left as it is.
    if (!record.System.Rebooted) return std::nullopt;
    tell(preview,
         "The reboot asked at " + at + " was recorded without a boot id; it counts as done.",
         "the reboot asked at " + at + " was recorded without a boot id; a run counts it as done");
    return unconfirmable();
  }
  const std::string* now =
      boot.id(preview ? "a run counts the reboot asked at " + at + " as done"
                      : "the reboot asked at " + at + " cannot be confirmed and counts as done");
  if (now == nullptr) {
    if (!record.System.Rebooted) return std::nullopt;
    return unconfirmable();
  }
  found.boot_after = *now;
  const std::string& before = asked->BootId;
  if (*now == before) {
    // The runs stopped asking in this boot; a later record is the operator's.
    if (!record.System.Rebooted) return std::nullopt;
    if (asked->StoppedAsking) {
      tell(preview,
           "The status file records the reboot again in boot " + before +
               ", where no run asks for it any more; it counts as done.",
           "recorded again in boot " + before +
               ", where no run asks for it any more; a run counts it as done");
      found.state = RebootConfirmation::State::kSetByHand;
      asked.reset();
      record.Ledger.RebootNeed.reset();
      return found;
    }
    found.state = RebootConfirmation::State::kNotHappened;
    // The attempt that reaches the limit is the last: the record is still taken back, but no
    // further reboot is asked for in this boot.
    found.stopped_asking = asked->Attempts >= kRebootAttemptLimit;
    const std::string count = std::to_string(asked->Attempts) + " of " +
                              std::to_string(kRebootAttemptLimit) + " attempts made in this boot";
    const std::string still = " (boot " + before + " is still running)";
    tell(preview,
         "The reboot asked at " + at + " did not happen" + still + "; the record is taken back" +
             (found.stopped_asking ? " (" + count + ")."
                                   : ", and the reboot decided again (" + count + ")."),
         "the reboot asked at " + at + " is not confirmed yet" + still +
             "; a run would take the record back" +
             (found.stopped_asking ? " (" + count + ")" : " and decide the reboot again"));
    // Only the flag is taken back. `asked` stays because rebootAskedNow() counts on from its boot
    // id and attempts, and RebootNeed stays because the reboot is still owed.
    record.System.Rebooted = false;
    asked->StoppedAsking = found.stopped_asking;
    return found;
  }
  const std::string boots = "boot " + before + " → " + *now + ", asked at " + at;
  // Reached only in a new boot. A record without a deployment, or a host without the query, is
  // confirmed by the boot id alone, and so is one whose query fails.
  if (!asked->Deployment.empty() && booted) {
    Result<std::string> deployment = booted();
    if (!deployment) {
      logLine((preview ? "Reboot: the" : "The") +
              std::string(" booted deployment cannot be asked (") + deployment.error().text +
              "); the reboot is confirmed by its boot id alone.");
    } else if (found.booted_deployment = *deployment; *deployment != asked->Deployment) {
      found.state = RebootConfirmation::State::kWrongDeployment;
      // Runs before the messages are built, since they name the slots it took back.
      found.taken_back = takeBackPackageWork(record);
      const std::string instead = "deployment " + *deployment + " booted instead of " +
                                  asked->Deployment + " (" + boots + ")";
      tell(preview,
           "Reboot into the wrong deployment: " + instead + "; the package work (" +
               found.taken_back + ") is taken back, and a later run does it again.",
           "into the wrong deployment: " + instead + "; a run would take back the package work (" +
               found.taken_back + ") and end unfinished");
      // With the record dropped as well, the next reboot asked for starts again at attempt 1.
      record.System.Rebooted = false;
      asked.reset();
      record.Ledger.RebootNeed.reset();
      return found;
    }
  }
  tell(preview, "Reboot confirmed: " + boots + ".",
       "the reboot happened (" + boots + "); a run confirms it");
  // Not redundant: a record that was taken back when the asking stopped arrives here with Rebooted
  // false, and the new boot settles it. `asked` is kept and marked with the confirming boot, not
  // reset as in the other settled cases.
  record.System.Rebooted = true;
  asked->ConfirmedIn = *now;
  record.Ledger.RebootNeed.reset();
  return found;
}

bool cameUpInAnotherDeployment(RunOutcome& outcome, ConfigInit& record) {
  if (!outcome.confirmation ||
      outcome.confirmation->state != RebootConfirmation::State::kWrongDeployment) {
    return false;
  }
  // The slots were listed before the package work was taken back, so their state is read again
  // from `record`.
  for (SlotOutcome& slot : outcome.slots) slot.recorded_after = slot.slot->recorded(record);
  outcome.reboot.decision = RebootDecision::kNotHappened;
  return true;
}

RebootAskedRecord rebootAskedNow(const std::optional<RebootAskedRecord>& before,
                                 const std::string* boot, std::string asked_at,
                                 std::string deployment) {
  RebootAskedRecord now{.BootId = boot != nullptr ? *boot : std::string(),
                        .AskedAt = std::move(asked_at),
                        .Deployment = std::move(deployment),
                        .Attempts = 1};
  // For example, an unconfirmed `before` with 2 attempts in boot A gives 3 when asked again in A,
  // and 1 when asked in boot B or when the boot is not known. The upper bound keeps the addition
  // from overflowing an int.
  if (boot != nullptr && before && !before->confirmed() && before->BootId == *boot &&
      before->Attempts < std::numeric_limits<int>::max()) {
    now.Attempts = before->Attempts + 1;
  }
  return now;
}

}  // namespace hostprep
