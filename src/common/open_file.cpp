/*
 * Repeats open(2) while it fails with EINTR; other failures return at once, errno intact.
 */
#include "common/open_file.h"

#include <fcntl.h>

#include <cerrno>

namespace hostprep {

int openRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace hostprep
