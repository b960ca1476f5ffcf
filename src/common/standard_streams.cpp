#include "common/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/open_file.h"
#include "common/system_error.h"

namespace hostprep {
namespace {

// Which of descriptors 0, 1 and 2 the process was started without.
bool g_closed_at_start[3] = {false, false, false};

// 0, or the errno value of the write that failed.
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

Status writeStandardOutput(std::string_view text) {
  // What the caller's shell meant by closing it: nothing may be written there.
  int code = g_closed_at_start[STDOUT_FILENO] ? EBADF : writeAll(STDOUT_FILENO, text);
  if (code != 0) return Error{"write standard output: " + errnoText(code), code};
  return {};
}

void claimStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    g_closed_at_start[fd] = true;
    // The lowest free number: this one, since those below it are open by now. Without a null
    // device (a bare chroot), the root directory holds the number: writes to it fail.
    int opened = openRetrying("/dev/null", O_RDWR | O_NOCTTY);
    if (opened < 0) opened = openRetrying("/", O_RDONLY | O_DIRECTORY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace hostprep
