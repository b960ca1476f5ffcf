#ifndef HOSTPREP_CHECKS_CONFLICTS_H_
#define HOSTPREP_CHECKS_CONFLICTS_H_

#include "config/config.h"

namespace hostprep {

// Logs one "Fatal: ..." line per contradiction in `config` and returns true when there was any.
bool checkConfigForConflicts(const Config& config);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_CONFLICTS_H_
