#ifndef HOSTPREP_COMMON_CLOCK_H_
#define HOSTPREP_COMMON_CLOCK_H_

#include <ctime>
#include <functional>

namespace hostprep {

// The wall clock as a run reads it: the status file's deployment time, the log's time stamps.
// Every such reading goes through one of these, so that a test can set the time.
using Clock = std::function<std::time_t()>;

// The system's wall clock: the current time, in seconds since the epoch.
std::time_t systemTime();

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_CLOCK_H_
