/*
 * Works out whether a run's package work makes a reboot needed, and why. Except on ostree hosts,
 * it compares snapshots of the installed packages around each package slot and gathers the
 * changes; on ostree hosts it asks at the decision whether a deployment is staged.
 * beforePackageSlot() has to come before the first package task and afterPackageSlot() after each
 * one, because every snapshot is the baseline for the next. A query that fails counts as a need,
 * with the failure as its reason.
 */
#include "main/reboot_need.h"

#include <algorithm>

#include "common/read_file.h"

namespace hostprep {
namespace {

bool dnfHost(PackageTools tools) { return tools != PackageTools::kOstree; }

}  // namespace

// Read once and kept. A directory that cannot be read does not stop the others; the first such
// failure stays in `extra_failed_`, which means something only after this has been called.
const std::set<std::string>& RebootNeedTracker::extraNames() {
  if (extra_) return *extra_;
  extra_.emplace();
  if (!read_files_) return *extra_;
  for (std::string_view directory : kRebootListDirectories) {
    Result<std::vector<std::string>> files = read_files_(std::string(directory), ".conf");
    if (!files.ok()) {
      if (!extra_failed_) {
        extra_failed_ = "the reboot list in " + std::string(directory) +
                        " cannot be read: " + files.error().text;
      }
      continue;
    }
    for (const std::string& file : *files) extra_->merge(namesListed(file));
  }
  return *extra_;
}

void RebootNeedTracker::beforePackageSlot() {
  // Only the first call takes a snapshot; later slots start from the one afterPackageSlot() left.
  // After a failure there is no retry, since a later baseline would miss what changed before it.
  if (!active_ || !dnfHost(tools_) || last_ || failed_) return;
  Result<std::set<InstalledPackage>> before = queryInstalledPackages(runner_);
  if (before.ok()) {
    last_ = std::move(*before);
  } else {
    failed_ = "what the package work changed is not known: " + before.error().text;
  }
}

std::optional<RebootNeedRecord> RebootNeedTracker::afterPackageSlot(const Slot& slot,
                                                                    const StatusLedger& ledger) {
  if (!active_ || !dnfHost(tools_)) return std::nullopt;
  if (last_ && !failed_) {
    Result<std::set<InstalledPackage>> after = queryInstalledPackages(runner_);
    if (after.ok()) {
      std::vector<PackageChange> changed = changedPackages(*last_, *after);
      // Changes add up over the slots: snapshots S0, S1 and S2 give S0 to S1, then S1 to S2, so a
      // package changed by the first slot still counts after the second.
      changes_.insert(changes_.end(), changed.begin(), changed.end());
      last_ = std::move(*after);
    } else {
      failed_ = "what the package work changed is not known: " + after.error().text;
    }
  }
  // Checked after the snapshot, not before, so that `last_` and `changes_` stay current even when
  // there is nothing new to record.
  if (ledger.RebootNeed && ledger.RebootNeed->Needed) return std::nullopt;
  std::optional<std::string> reason = failed_;
  if (!reason) {
    ChangeNeed need = needOfChanges(changes_, extraNames());
    if (need.needed) reason = need.reason;
  }
  // Comes after the changes, so a package known to need the reboot gives the reason before an
  // unreadable list does.
  if (!reason && extra_failed_) reason = extra_failed_;
  if (!reason) return std::nullopt;
  return RebootNeedRecord{.Needed = true, .Slot = slotName(slot), .Reason = *reason};
}

RebootNeedRecord RebootNeedTracker::decide(const ConfigInit& record,
                                           const std::vector<SlotOutcome>& slots) {
  const std::optional<RebootNeedRecord>& recorded = record.Ledger.RebootNeed;
  if (recorded && recorded->Needed) return *recorded;
  if (failed_) return {.Needed = true, .Reason = *failed_};
  if (dnfHost(tools_)) {
    ChangeNeed need = needOfChanges(changes_, extraNames());
    if (need.needed) return {.Needed = true, .Reason = need.reason};
    if (extra_failed_) return {.Needed = true, .Reason = *extra_failed_};
    // The next boot's kernel, from the packages as they stand now.
    if (!last_) {
      Result<std::set<InstalledPackage>> now = queryInstalledPackages(runner_);
      if (!now.ok()) {
        return {.Needed = true,
                .Reason = "the installed kernels are not known: " + now.error().text};
      }
      last_ = std::move(*now);
    }
    if (hasKernelPackage(*last_)) {
      Result<std::string> running = queryRunningKernel(runner_);
      if (!running.ok()) {
        return {.Needed = true,
                .Reason = "the running kernel is not known: " + running.error().text};
      }
      if (std::string kernel = kernelReason(*last_, *running); !kernel.empty()) {
        return {.Needed = true, .Reason = kernel};
      }
    }
    // Package work recorded by an earlier run that kept no need: what it changed is not known.
    if (!recorded) {
      std::string earlier;
      for (const SlotOutcome& slot : slots) {
        if (!slot.slot->reboot_worthy || !slot.recorded_before) continue;
        earlier += (earlier.empty() ? "" : ", ") + slotName(*slot.slot);
      }
      if (!earlier.empty()) {
        return {.Needed = true,
                .Reason = "package work recorded by an earlier run (" + earlier +
                          ") kept no record of what it changed"};
      }
    }
    // A recorded need that gets this far says "not needed". With no changes in this run its reason
    // still holds; otherwise the reason comes from the new changes.
    if (changes_.empty() && recorded) return *recorded;
    return {.Reason = need.reason};
  }
  Result<StagedDeployment> staged = queryStagedDeployment(runner_);
  if (!staged.ok()) {
    return {.Needed = true,
            .Reason = "whether a deployment is staged is not known: " + staged.error().text};
  }
  if (staged->staged) {
    return {.Needed = true,
            .Reason = "a deployment is staged" +
                      (staged->checksum.empty() ? "" : " (" + staged->checksum + ")")};
  }
  return {.Reason = "no deployment is staged"};
}

}  // namespace hostprep
