#ifndef HOSTPREP_MAIN_CHECK_H_
#define HOSTPREP_MAIN_CHECK_H_

#include "main/cli.h"
#include "main/run.h"
#include "outcome/outcome.h"

namespace hostprep {

// The preview of a run with `options` (--check): the configuration's findings, then slot by slot
// in the run's order the commands a pending slot would issue (after the same read-only look-ups
// a run makes), whether the host still matches what a recorded slot did, and the reboot
// decision; one summary line last. It runs only read-only commands, never waits or reboots, and
// never writes the status file (a missing one counts as nothing done). It walks the same plan as
// a run (main/plan.h). Its outcome's exit status is 0 when a run would change nothing and
// nothing drifted, 3 when it would or something did, and 1 for the errors that end a run.
RunOutcome checkWithOptions(const Options& options, Host& host);

}  // namespace hostprep

#endif  // HOSTPREP_MAIN_CHECK_H_
