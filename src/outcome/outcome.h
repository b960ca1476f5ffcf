#ifndef HOSTPREP_OUTCOME_OUTCOME_H_
#define HOSTPREP_OUTCOME_OUTCOME_H_

// What a run or a preview did, as values: the driver gathers them as it goes, the log lines and
// the exit status are made from them, and a report in another form can be made from them too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_lock.h"
#include "config/slots.h"
#include "config/status.h"
#include "tasks/drift.h"
#include "tasks/tasks.h"

namespace hostprep {

// What became of one slot.
enum class SlotResult {
  kNotSelected,      // no switch selected it
  kAlreadyRecorded,  // run: recorded by an earlier run, so not done again
  kDone,             // run: its task worked and the slot is recorded
  kNothingToDo,      // its task issued no command (or, in a preview, would issue none)
  kFailed,           // run: a command of its task failed; the slot stays unrecorded
  kNotRun,           // the run ended before it (or, offline, never began the slots)
  kPending,          // preview: not recorded, and its task would issue commands
  kMatches,          // preview or repair: recorded, and the host still shows what it did
  // Preview or repair: recorded, and the host differs, or cannot tell. A repair leaves a slot so
  // when its query could not tell or its task found nothing to issue; a repair's preview lists
  // in `task` the commands a repair would issue.
  kDrift,
  kNotCompared,   // preview or repair: recorded, and nothing to compare it with (the update)
  kRepaired,      // repair: recorded, drifted, and its task put the drifted items right
  kRepairFailed,  // repair: recorded, drifted, its task failed; the record is taken back
  // Recorded, and its configuration lists items that its ledger does not cover: a run did them
  // and recorded the slot again; a preview lists what a run would issue for them.
  kExtended,
  // Run: recorded, and a command for its added items failed; the record stands for the items it
  // covered, and a later run does the added ones again.
  kExtensionFailed,
  // Run, preview or repair: package work on a host that runs from a container image, which the
  // configuration's image_mode does not allow there. Nothing is issued or recorded, and no later
  // run can do it either.
  kRefused,
};

struct SlotOutcome {
  const Slot* slot = nullptr;
  bool selected = false;
  bool recorded_before = false;
  bool recorded_after = false;
  SlotResult result = SlotResult::kNotRun;
  TaskOutcome task = {};  // what its task did, or in a preview would do (a repair: on the drift)
  DriftFound drift = {};  // preview or repair of a recorded slot: what the host shows
  // A recorded slot whose ledger entry had to be taken from the host (the status file had none).
  bool adopted = false;
  // A recorded slot's items that its ledger did not cover, and what its task did with them (in a
  // preview, would do); under --repair beside the repair's own `task`.
  SlotCoverage added = {};
  TaskOutcome extension = {};

  bool extended() const { return !added.Names.empty() || !added.Pairs.empty(); }
};

// The reboot decision, made once between the slots before it and those after it.
enum class RebootDecision {
  kNotAsked,         // --reboot 0
  kNotDue,           // no package work is recorded (or, in a preview, pending)
  kHeldBack,         // package work of this run failed; a later run finishes it, then reboots
  kAlreadyRecorded,  // the status file records the reboot as done
  // Preview: a run would reboot. Run: the walk's decision, until the reboot step has ended.
  kDue,
  kHandedOver,  // run: the reboot was recorded and handed to systemctl
  kTakenBack,   // run: a signal cut the wait short; the record was taken back
  kFailed,      // run: systemctl refused, the record was taken back, or it could not be written
  // Run: the reboot was due, but a process holds a lock that blocks the shutdown. Nothing is
  // recorded, the slots after the reboot run as for a held-back reboot, and a later run reboots.
  kBlocked,
  // Run: the reboot was due, but the lock server gave no slot (--reboot-lock). Nothing is
  // recorded, the slots after the reboot run as for a held-back reboot, and a later run asks again.
  kWaitingForSlot,
  // Run under --reboot-when-needed: package work is recorded, but none of it needs a reboot (the
  // step's `need` says why); nothing is recorded as rebooted and the slots after it run.
  kNotNeeded,
  // Run or preview: the reboot was recorded kRebootAttemptLimit times in the boot that still
  // runs, and none came, so it is not asked for again in this boot; the slots after it run as for
  // a blocked reboot. Or (ostree) the reboot came up in another deployment than the one it was
  // asked for: the package work is taken back and the walk does not run.
  kNotHappened,
};

// A process whose lock blocks the shutdown, as logind names it.
struct RebootBlocker {
  std::string who;
  std::string why;
  std::uint32_t pid = 0;

  bool operator==(const RebootBlocker&) const = default;
};

struct RebootStep {
  uint64_t delay_minutes = 0;
  RebootDecision decision = RebootDecision::kNotAsked;
  int signal = 0;          // kTakenBack: the signal that cut the wait short
  bool to_caller = false;  // kHandedOver: to the caller (--reboot-by-caller), not to systemctl
  // A repair redid package work on a host recorded as rebooted: no second reboot is made, but
  // one may be needed (kRebootMayBeNeeded is the line, and the reason, that says so).
  bool may_be_needed = false;
  // Items added to a package slot since it was recorded were done on a host recorded as
  // rebooted: no second reboot either (kRebootMayBeNeededAdded).
  bool added_after_reboot = false;
  // kFailed: why systemctl refused the reboot, as the runner says it.
  std::optional<std::string> error = std::nullopt;
  std::vector<RebootBlocker> blocked_by = {};  // kBlocked: who blocks it, in logind's order
  // kWaitingForSlot: why no slot was given, "from URL (group G): REASON" as the log says it.
  std::string waiting_for = {};
  // Under --reboot-when-needed, once decided: why the reboot is needed, or (kNotNeeded) why not.
  std::optional<std::string> need = std::nullopt;
  // kHandedOver: the reboot's record, with the boot that asked and its count of attempts there.
  std::optional<RebootAskedRecord> asked = std::nullopt;
};

// What a run found, before its walk, of the reboot that the status file records.
struct RebootConfirmation {
  enum class State {
    kConfirmed,        // a new boot (on ostree, into the deployment asked for)
    kNotHappened,      // the boot that asked still runs: the record is taken back
    kWrongDeployment,  // ostree: a new boot into another deployment; the package work taken back
    kUnconfirmable,    // no boot id to compare (recorded without one, or none read now): done
    kSetByHand,        // recorded again by hand after the runs stopped asking: done
  };
  State state = State::kConfirmed;
  std::string asked_at = {};
  std::string boot_before = {};  // the boot that asked; empty when it was recorded without one
  std::string boot_after = {};   // the boot this run is in; empty when it cannot be read
  int attempts = 0;              // the unconfirmed recordings within boot_before
  bool stopped_asking = false;   // kNotHappened: the limit is reached, no run asks again in it
  std::string expected_deployment = {};  // ostree: the deployment asked for, where recorded
  std::string booted_deployment = {};    // ostree: the one that booted, where asked
  // kWrongDeployment: the package slots taken back ("rpm_packages.install, rpm_packages.update").
  std::string taken_back = {};
};

inline constexpr std::string_view kRebootMayBeNeeded =
    "package work was repaired; a reboot may be needed";
inline constexpr std::string_view kRebootMayBeNeededAdded =
    "package work was added after the reboot; a reboot may be needed";

// The connectivity probe: the address asked for, whether it was reached, and if not, why; or
// skipped, when the address is empty (the host's sources need none), and the tasks run.
struct ProbeOutcome {
  std::string url = {};
  bool reachable = false;
  bool skipped = false;
  std::string reason = {};

  bool tasksMayRun() const { return reachable || skipped; }
};

// Something the checks of the configuration found: a contradiction that ends the run, a name
// that the tools cannot take, or (in a preview) what the configuration most likely does not
// mean. `message` is the text as the log shows it, without the log's framing.
struct Finding {
  enum class Kind { kConflict, kName, kLint };
  Kind kind = Kind::kLint;
  std::string message;
  std::optional<int> line = std::nullopt;  // in the configuration, counted from 1, where known
};

// Whether the host runs from a container image, as bootc said once in the run, and what the
// configuration's image_mode makes of it.
struct ImageModeOutcome {
  enum class State {
    kNotImage,    // no bootc, or bootc says the host was not booted from an image
    kBooted,      // booted from an image
    kCannotTell,  // bootc failed or gave an answer that cannot be read: treated as kBooted
  };
  State state = State::kNotImage;
  std::string image = {};   // kBooted: the image's reference, empty when bootc names none
  std::string reason = {};  // kCannotTell: why
  ImageModePolicy policy = ImageModePolicy::kRefuse;
  // The host's own timer that upgrades the image and reboots into it is enabled, while this run
  // was asked to reboot too.
  bool update_timer_enabled = false;
};

struct RunOutcome {
  bool preview = false;
  bool repair = false;  // --repair: recorded slots are compared, and what drifted is done again
  // The line that ended the run early (a file, its lock, a conflict, a status write), without
  // the log's framing; nullopt when it ran to its end.
  std::optional<std::string> error = std::nullopt;
  std::vector<Finding> findings = {};                // in the order found
  std::optional<ProbeOutcome> probe = std::nullopt;  // nullopt when the run ended before it
  // A preview: what it found at the run's lock, whether another run held it and which; nullopt
  // in a run, and in a preview that ended before it asked.
  std::optional<LockProbe> lock = std::nullopt;
  std::vector<SlotOutcome> slots = {};  // every slot of the registry, in run order
  RebootStep reboot = {};
  std::optional<ConfigInit> record = std::nullopt;  // the status as it stands at the end
  // The reboot recorded before this run, as it found it; nullopt when there was none to confirm.
  std::optional<RebootConfirmation> confirmation = std::nullopt;
  ImageModeOutcome image_mode = {};  // asked before the slots; kNotImage when never asked
};

// True when a run could do nothing more: every selected slot is recorded with nothing added to its
// list, or (offline) shown in place by the host, and the reboot is recorded where one would be
// due. Such a host is done even when the probe fails.
bool nothingLeftToDo(const RunOutcome& outcome);

// The package slots (those after which a reboot is due) whose result is `result`, a failed
// repair counting as failed, or that are recorded at the end when `result` is nullopt:
// "rpm_packages.update, rpm_packages.install".
std::string packageSlots(const RunOutcome& outcome, std::optional<SlotResult> result);

// Why the reboot was held back, as the log and the report tell it: without it only the exit
// status would tell that a reboot asked for did not happen.
std::string heldBackReason(const RunOutcome& outcome);

// What a blocking lock makes of the reboot, as the log and the report tell it:
// `"WHO" (process N): WHY; a later run reboots`.
std::string blockedReason(const RebootBlocker& blocker);

// Why the reboot was not asked for again, as the log and the report tell it.
std::string notHappenedReason(const RunOutcome& outcome);

// The exit status that `outcome` calls for (outcome/exit_status.h).
int exitStatusOf(const RunOutcome& outcome);

}  // namespace hostprep

#endif  // HOSTPREP_OUTCOME_OUTCOME_H_
