#include "main/plan.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "common/logger.h"
#include "main/image_mode.h"

namespace hostprep {

bool isSelected(const Options& options, const Slot& slot) { return switchOn(options, slot.option); }

RebootDecision decideReboot(uint64_t delay_minutes, ConfigInit& record,
                            const std::vector<SlotOutcome>& slots) {
  if (delay_minutes == 0) return RebootDecision::kNotAsked;
  if (record.System.Rebooted) return RebootDecision::kAlreadyRecorded;
  bool failed = false;
  bool worth_it = false;
  for (const Slot& slot : kSlots)
    worth_it = worth_it || (slot.reboot_worthy && slot.recorded(record));
  for (const SlotOutcome& slot : slots) {
    if (!slot.slot->reboot_worthy) continue;
    failed = failed || slot.result == SlotResult::kFailed ||
             slot.result == SlotResult::kRepairFailed || slot.extension.failed();
    worth_it = worth_it || slot.result == SlotResult::kPending;
  }
  if (failed) return RebootDecision::kHeldBack;
  if (!worth_it) return RebootDecision::kNotDue;
  // The boot that asked for it too often still runs: a new boot or a person settles it.
  const std::optional<RebootAskedRecord>& asked = record.Ledger.RebootAsked;
  if (asked && !asked->confirmed() && asked->StoppedAsking) return RebootDecision::kNotHappened;
  return RebootDecision::kDue;
}

int differencesOf(const DriftFound& drift) {
  // Counts as one difference whatever `items` holds, so an unanswered query can never pass for a
  // match.
  if (drift.cannot_tell) return 1;
  return static_cast<int>(std::count_if(drift.items.begin(), drift.items.end(),
                                        [](const ItemState& item) { return !item.matches; }));
}

void compareRecorded(const Slot& slot, const HostView& host, const Config& config,
                     SlotOutcome& outcome) {
  compareRecorded(slot, host, itemsOf(slot, config), outcome);
}

void compareRecorded(const Slot& slot, const HostView& host, const SlotItems& items,
                     SlotOutcome& outcome) {
  const std::string name = slotName(slot);
  if (!comparedWithHost(slot)) {
    outcome.result = SlotResult::kNotCompared;
    logLine("Recorded " + name + ": not compared with the host");
    return;
  }
  outcome.drift = askDrift(slot, host, items);
  outcome.result = differencesOf(outcome.drift) > 0 ? SlotResult::kDrift : SlotResult::kMatches;
  if (outcome.drift.cannot_tell) {
    logLine("Drift in " + name + ": cannot tell: " + outcome.drift.cannot_tell->text);
    return;
  }
  if (outcome.result == SlotResult::kMatches) logLine("Recorded " + name + ": matches the host");
  for (const ItemState& item : outcome.drift.items) {
    if (!item.matches) logLine("Drift in " + name + ": " + item.difference);
  }
}

namespace {

// The items of `all` that `names` names (an override by its target), in `all`'s order.
SlotCoverage itemsNamed(const SlotItems& all, const std::set<std::string, std::less<>>& names) {
  SlotCoverage kept;
  std::copy_if(all.names.begin(), all.names.end(), std::back_inserter(kept.Names),
               [&](const std::string& name) { return names.contains(name); });
  std::copy_if(all.pairs.begin(), all.pairs.end(), std::back_inserter(kept.Pairs),
               [&](const OverridePair& pair) { return names.contains(itemName(pair)); });
  return kept;
}

}  // namespace

SlotCoverage driftedItems(const Slot& slot, const Config& config, const DriftFound& drift) {
  std::set<std::string, std::less<>> drifted;
  for (const ItemState& item : drift.items) {
    if (!item.matches) drifted.insert(item.name);
  }
  // The slot's own items, in the configuration's order, as the row hands them to the task.
  return itemsNamed(itemsOf(slot, config), drifted);
}

TaskOutcome redoDrifted(const Slot& slot, const TaskContext& context, const Config& config,
                        const DriftFound& drift) {
  // The task then looks up and issues exactly what a first run would for those items; what it
  // returns holds copies of the names.
  const SlotCoverage redo = driftedItems(slot, config, drift);
  return runTask(slot, context, itemsIn(redo));
}

SlotItems itemsIn(const SlotCoverage& items) {
  return {.names = items.Names, .pairs = items.Pairs};
}

bool keepsLedger(const Slot& slot) { return slot.list.kind() != ListKind::kNone; }

namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out.append(out.empty() ? "" : ", ").append(text);
  return out;
}

// The configured items that the host shows in place, for a slot recorded without a ledger
// entry. An item the query could not tell about is not shown in place: it is done again, and its
// task asks the host before it issues anything.
SlotCoverage adoptedCoverage(const Slot& slot, const HostView& host, const SlotItems& configured) {
  std::set<std::string, std::less<>> in_place;
  if (comparedWithHost(slot)) {
    const DriftFound found = askDrift(slot, host, configured);
    for (const ItemState& item : found.items) {
      if (item.told && item.matches) in_place.insert(item.name);
    }
  }
  return itemsNamed(configured, in_place);
}

}  // namespace

LedgerCheck checkLedger(const Slot& slot, const HostView& host, const Config& config,
                        const StatusLedger& ledger) {
  const std::string name = slotName(slot);
  const SlotItems configured = itemsOf(slot, config);
  LedgerCheck check;
  auto entry = ledger.Covered.find(slot.status_key);
  if (entry == ledger.Covered.end()) {
    check.adopted = true;
    check.changed = true;
    check.covered = adoptedCoverage(slot, host, configured);
    const std::size_t count = configured.names.size() + configured.pairs.size();
    const std::size_t in_place = check.covered.Names.size() + check.covered.Pairs.size();
    logLine("Recorded " + name + " has no ledger yet: " + std::to_string(in_place) + " of " +
            std::to_string(count) + " items are in place on the host and count as done");
  } else {
    check.covered = entry->second;
  }
  check.delta = compareCoverage(configured.names, configured.pairs, check.covered);
  if (check.delta.hasDropped()) {
    logLine("No longer listed in " + name +
            ", so forgotten and not undone: " + joined(itemTexts(check.delta.dropped)));
    const CoverageDelta kept =
        compareCoverage(check.covered.Names, check.covered.Pairs, check.delta.dropped);
    check.covered = kept.added;
    check.changed = true;
  }
  if (check.delta.hasAdded()) {
    logLine("Added to " + name + " since it was recorded: " + joined(itemTexts(check.delta.added)));
  }
  return check;
}

namespace {

// False when the visitor ended the walk. The refusal is decided here, once for both visitors: a
// slot whose work would run (pending, or under --repair) is not handed to the visitor at all. A
// recorded slot outside a repair runs nothing, so it is told as it is.
bool walkPhase(Phase phase, PlanVisitor& visitor, RunOutcome& outcome) {
  for (SlotOutcome& slot : outcome.slots) {
    if (slot.slot->phase != phase || !slot.selected) continue;
    if ((!slot.recorded_before || outcome.repair) &&
        refusedOnImageHost(outcome.image_mode, *slot.slot)) {
      slot.result = SlotResult::kRefused;
      logLine(refusalLine(outcome.image_mode, *slot.slot));
      continue;
    }
    if (!visitor.visitSlot(*slot.slot, slot)) return false;
  }
  return true;
}

}  // namespace

void decideRebootStep(uint64_t delay_minutes, ConfigInit& record, RunOutcome& outcome) {
  outcome.reboot.decision = decideReboot(delay_minutes, record, outcome.slots);
  if (outcome.reboot.decision == RebootDecision::kNotHappened) {
    outcome.reboot.asked = record.Ledger.RebootAsked;
  }
}

RebootStep rebootUndecided(uint64_t delay_minutes) {
  return {.delay_minutes = delay_minutes,
          .decision = delay_minutes == 0 ? RebootDecision::kNotAsked : RebootDecision::kNotDue};
}

void listSlots(const Options& options, ConfigInit& record, RunOutcome& outcome) {
  // Starts afresh, so a second call does not double the slots. Findings, probe and error are left
  // alone.
  outcome.slots.clear();
  for (const Slot& slot : kSlots) {
    SlotOutcome& added = outcome.slots.emplace_back();
    // Points at the registry's own entry, which later steps read through this pointer without a
    // null check.
    added.slot = &slot;
    added.selected = isSelected(options, slot);
    // Both start from the record; a visitor then changes only `recorded_after`, so the state
    // before the run stays readable.
    added.recorded_before = added.recorded_after = slot.recorded(record);
    if (!added.selected) added.result = SlotResult::kNotSelected;
  }
  outcome.reboot = rebootUndecided(options.reboot);
}

void walkPlan(const Options& options, ConfigInit& record, PlanVisitor& visitor,
              RunOutcome& outcome) {
  listSlots(options, record, outcome);
  if (!walkPhase(Phase::kBeforeReboot, visitor, outcome)) return;
  decideRebootStep(options.reboot, record, outcome);
  // Package work redone (or, in a preview, to be redone) on a rebooted host: the reboot it had
  // is not made again, but the operator hears that another may be needed.
  outcome.reboot.may_be_needed =
      record.System.Rebooted &&
      std::any_of(outcome.slots.begin(), outcome.slots.end(), [](const SlotOutcome& slot) {
        return slot.slot->reboot_worthy && slot.recorded_before && slot.task.progressed();
      });
  // Items added to package work since it was recorded, done (or to be done) after the reboot.
  outcome.reboot.added_after_reboot =
      record.System.Rebooted &&
      std::any_of(outcome.slots.begin(), outcome.slots.end(), [](const SlotOutcome& slot) {
        return slot.slot->reboot_worthy && slot.extension.progressed();
      });
  if (!visitor.visitReboot(outcome.reboot, outcome)) return;
  walkPhase(Phase::kAfterReboot, visitor, outcome);
}

}  // namespace hostprep
