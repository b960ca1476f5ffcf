#ifndef HOSTPREP_COMMON_OPEN_FILE_H_
#define HOSTPREP_COMMON_OPEN_FILE_H_

#include <sys/types.h>

#include <string>

namespace hostprep {

// open(2), tried again when a signal interrupts it (opening a FIFO or a device can block long
// enough for one to arrive). -1 with errno set on failure.
int openRetrying(const std::string& path, int flags, mode_t mode = 0);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_OPEN_FILE_H_
