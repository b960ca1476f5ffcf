#ifndef HOSTPREP_MAIN_REBOOT_SLOT_H_
#define HOSTPREP_MAIN_REBOOT_SLOT_H_

#include "main/cli.h"
#include "main/run.h"
#include "outcome/outcome.h"

namespace hostprep {

// With --reboot-lock, a due reboot first takes a slot from the lock server, asking again for up
// to --reboot-lock-wait seconds. Without one the decision becomes kWaitingForSlot and the
// waiting line is logged: nothing is recorded, and a later run asks again. Without
// --reboot-lock, nothing happens.
void takeRebootSlot(const Options& options, Host& host, RebootStep& reboot);

// With --reboot-lock, gives back the slot that this host may hold. Giving back is idempotent, so
// it is done on every run with no reboot pending: a slot is never left held because the status
// file went, or a crash came between the grant and the record. A failure is logged; it never
// touches the run's own outcome, and a later run gives it back.
void releaseRebootSlot(const Options& options, Host& host);

// Whether `decision` leaves no reboot pending, after which the slot is given back.
bool noRebootPending(RebootDecision decision);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_REBOOT_SLOT_H_
