#ifndef HOSTPREP_CHECKS_CONFLICTS_H_
#define HOSTPREP_CHECKS_CONFLICTS_H_

#include <string>
#include <vector>

#include "config/config.h"

namespace hostprep {

// One "Fatal: ..." line per contradiction in `config`, each ending in a newline, in the order
// the check finds them; empty when there is none.
std::vector<std::string> findConfigConflicts(const Config& config);

// Logs one "Fatal: ..." line per contradiction in `config` and returns true when there was any.
bool checkConfigForConflicts(const Config& config);

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_CONFLICTS_H_
