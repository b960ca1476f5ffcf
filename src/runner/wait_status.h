#ifndef HOSTPREP_RUNNER_WAIT_STATUS_H_
#define HOSTPREP_RUNNER_WAIT_STATUS_H_

#include <string>

#include "common/result.h"

namespace hostprep {

// The lower-case name of signal `number` ("killed" for 9); "signal N" for a number without one.
std::string signalName(int number);

// How a child ended, from its waitpid status: success for exit status 0, otherwise an error
// "exit status N", "signal: NAME" or "signal: NAME (core dumped)".
Status waitStatusOutcome(int wait_status);

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_WAIT_STATUS_H_
