/*
 * Writes and reads whole files for tests, reporting a failed write step with its errno text.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace hostprep::testing {

void writeFile(const std::string& path, std::string_view content, std::optional<mode_t> mode) {
  // Close-on-exec keeps a program started meanwhile from inheriting this writer, which could make
  // running the file fail as busy.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
    return;
  }
  size_t done = 0;
  while (done < content.size()) {
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round sends the
    // remaining 6 from offset 4.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ADD_FAILURE() << "cannot close " << path << ": " << std::strerror(errno);
  // Unlike the mode passed to open, this one is not reduced by the umask.
  if (mode && ::chmod(path.c_str(), *mode) != 0) {
    ADD_FAILURE() << "cannot chmod " << path << ": " << std::strerror(errno);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace hostprep::testing
