#include "runner/path_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/quote.h"

namespace hostprep {

bool isExecutableFile(const std::string& path) {
  // AT_EACCESS: the child runs with our effective ids, so those are the ones that matter.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return false;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  return !S_ISDIR(info.st_mode);
}

Result<std::string> findExecutable(std::string_view program, std::string_view path_list,
                                   const ExecutablePredicate& is_executable) {
  std::string prefix = "exec: " + quoteText(program) + ": ";
  if (!path_list.empty()) {
    size_t start = 0;
    for (;;) {
      size_t end = path_list.find(':', start);
      std::string_view entry = path_list.substr(start, end - start);
      std::string directory = entry.empty() ? "." : std::string(entry);
      std::string candidate = directory;
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_executable(candidate)) {
        // Running a tool picked up from the working directory would let whoever controls
        // that directory choose what runs as us.
        if (directory.front() != '/') {
          return Error{prefix + "cannot run executable found relative to current directory"};
        }
        return candidate;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return Error{prefix + "executable file not found in $PATH"};
}

Result<std::string> findOnPath(std::string_view program) {
  const char* path_list = std::getenv("PATH");
  return findExecutable(program, path_list != nullptr ? path_list : "", isExecutableFile);
}

}  // namespace hostprep
