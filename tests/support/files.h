#ifndef HOSTPREP_TESTS_SUPPORT_FILES_H_
#define HOSTPREP_TESTS_SUPPORT_FILES_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace hostprep::testing {

// Writes `content` to `path` exactly, creating the file or emptying it first; a write that fails
// fails the test. A new file gets mode 0644 (less the umask) and an existing one keeps its mode,
// unless `mode` is given: that is set after the write, so that it may forbid writing, and no
// writer is left open when the file is run as a program.
void writeFile(const std::string& path, std::string_view content,
               std::optional<mode_t> mode = std::nullopt);

// The content of `path`, or "" when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_FILES_H_
