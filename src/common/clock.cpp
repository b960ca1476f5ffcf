#include "common/clock.h"

namespace hostprep {

// The one place that reads the system's wall clock.
std::time_t systemTime() { return std::time(nullptr); }

}  // namespace hostprep
