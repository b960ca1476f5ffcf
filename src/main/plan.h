#ifndef HOSTPREP_MAIN_PLAN_H_
#define HOSTPREP_MAIN_PLAN_H_

// The plan of a run: its files, then the registry's slots in order with the reboot decision
// between the two phases. A run and its preview (--check) walk it through the same code; what
// differs is the visitor, which does the work or only describes it.

#include <optional>
#include <string>

#include "config/config.h"
#include "config/ledger.h"
#include "config/slots.h"
#include "config/status.h"
#include "main/cli.h"
#include "outcome/outcome.h"
#include "tasks/actions.h"
#include "tasks/drift.h"
#include "tasks/tasks.h"

namespace hostprep {

// Whether `options` select `slot`.
bool isSelected(const Options& options, const Slot& slot);

// The one reboot rule. A reboot is asked for with a delay; it is not done twice; it is held back
// when package work of this run failed (that work is not done, and a later run finishes it and
// then reboots); it is due after package work that is recorded (by this run or an earlier one)
// or, in a preview, pending. A repair adds nothing to this: a slot it put right counts as the
// record it already was, and one whose repair failed is package work of this run that failed.
// Once the reboot was recorded and taken back in one boot until the runs stopped asking there, it
// is not due but not happened.
RebootDecision decideReboot(uint64_t delay_minutes, ConfigInit& record,
                            const std::vector<SlotOutcome>& slots);

// decideReboot() into `outcome.reboot`, with the record it relied on where the reboot did not
// happen.
void decideRebootStep(uint64_t delay_minutes, ConfigInit& record, RunOutcome& outcome);

// The reboot step before its decision is made: not asked for without a delay, and with one not
// due until the decision says otherwise (a run that ends before it does not reboot).
RebootStep rebootUndecided(uint64_t delay_minutes);

// Fills in `outcome.slots`, one per registry slot, with whether each is selected and recorded in
// `record`, and the reboot's delay: the plan before any step of it is taken.
void listSlots(const Options& options, ConfigInit& record, RunOutcome& outcome);

// The differences a drift query found: each drifted item, or one for a query that could not
// tell.
int differencesOf(const DriftFound& drift);

// Asks the host, through `host`'s read-only queries, whether the recorded `slot` is still in
// place for its items in `config`, and logs the answer: "matches the host", each item that
// drifted, or "cannot tell". Fills in `outcome.drift` and `outcome.result` (kMatches, kDrift or
// kNotCompared).
void compareRecorded(const Slot& slot, const HostView& host, const Config& config,
                     SlotOutcome& outcome);
// The same for `items` of the slot (those its ledger covers).
void compareRecorded(const Slot& slot, const HostView& host, const SlotItems& items,
                     SlotOutcome& outcome);

// The items of `slot` in `config` that `drift` found differing (an override by its target), in
// the configuration's order: the items a repair redoes.
SlotCoverage driftedItems(const Slot& slot, const Config& config, const DriftFound& drift);

// The repair of a recorded slot that drifted: its task, run through `context` as in a first run,
// on the drifted items alone (driftedItems()). A preview's context holds the commands back.
TaskOutcome redoDrifted(const Slot& slot, const TaskContext& context, const Config& config,
                        const DriftFound& drift);

// The items of `items` as a task and a drift query receive them.
SlotItems itemsIn(const SlotCoverage& items);

// Whether `slot` works on a list of items, and so keeps a ledger entry (not the update).
bool keepsLedger(const Slot& slot);

// A recorded slot's ledger entry against its configuration now. Without an entry (a status file
// written before the ledger, or rewritten by an older binary), the items the host shows in place
// through the slot's drift query count as covered and the others as added: the entry is adopted.
struct LedgerCheck {
  bool adopted = false;
  SlotCoverage covered;  // the entry as it stands now: adopted, without the items dropped since
  CoverageDelta delta;   // added since it was recorded: to do now; dropped: not undone, forgotten
  bool changed = false;  // `covered` is not what the status file holds, and is written at once
};

// For a recorded slot that keeps a ledger; logs what it found, once per slot. Asks the host only
// to adopt an entry, through `host`'s read-only queries.
LedgerCheck checkLedger(const Slot& slot, const HostView& host, const Config& config,
                        const StatusLedger& ledger);

// What a walk does at each step.
class PlanVisitor {
 public:
  virtual ~PlanVisitor() = default;
  // A selected slot: fills in `outcome` (its result, its task's or drift query's outcome, whether
  // it is recorded after). False ends the walk (a status write failed).
  virtual bool visitSlot(const Slot& slot, SlotOutcome& outcome) = 0;
  // The reboot decision, made between the phases. False ends the walk (a run's reboot is due,
  // and the run takes it once the walk is over).
  virtual bool visitReboot(RebootStep& reboot, const RunOutcome& so_far) = 0;
};

// Visits the selected slots before the reboot decision, the decision, then the selected slots
// after it, filling in `outcome.slots` (one per registry slot) and `outcome.reboot`. A slot that
// `outcome.image_mode` refuses is not visited where the visitor would do its work (not recorded,
// or under --repair): it is logged as refused. `record` is
// the status as it stands, which the visitor may change as it records.
void walkPlan(const Options& options, ConfigInit& record, PlanVisitor& visitor,
              RunOutcome& outcome);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_PLAN_H_
