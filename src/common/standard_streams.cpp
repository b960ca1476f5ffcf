/*
 * Puts text on the standard descriptors through plain write(2) calls, with no buffer of its own.
 */
#include "common/standard_streams.h"

#include <unistd.h>

#include <cerrno>

namespace hostprep {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // write may take only part of the text; the loop sends the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }
void writeStandardOutput(std::string_view text) { writeAll(STDOUT_FILENO, text); }

}  // namespace hostprep
