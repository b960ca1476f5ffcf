#ifndef HOSTPREP_RUNNER_PATH_SEARCH_H_
#define HOSTPREP_RUNNER_PATH_SEARCH_H_

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace hostprep {

// Tells whether a candidate path names a file that may be run.
using ExecutablePredicate = std::function<bool(const std::string& path)>;

// True when `path` is a file that is not a directory and that this process may execute,
// judged with its effective user and group ids.
bool isExecutableFile(const std::string& path);

// Looks `program` up in `path_list` (the PATH text; pass "" when PATH is unset): entries are
// separated by ':' and tried in order, an empty entry standing for the working directory. The
// first candidate accepted by `is_executable` wins. Returns its path, or the error
//   exec: "NAME": executable file not found in $PATH
// when no entry has one, or
//   exec: "NAME": cannot run executable found relative to current directory
// when the winner came through an entry that does not begin with '/'.
Result<std::string> findExecutable(std::string_view program, std::string_view path_list,
                                   const ExecutablePredicate& is_executable);

// findExecutable over this process's PATH (an unset PATH counts as empty), accepting files that
// isExecutableFile accepts: where the program that would be run lies.
Result<std::string> findOnPath(std::string_view program);

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_PATH_SEARCH_H_
