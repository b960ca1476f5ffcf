#ifndef HOSTPREP_COMMON_PATHS_H_
#define HOSTPREP_COMMON_PATHS_H_

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace hostprep {

// The shortest path naming the same file by text alone: repeated slashes, "." and ".." elements
// and a trailing slash resolved without touching the file system. "" becomes ".".
std::string cleanPath(std::string_view path);

// `path` made absolute: a path beginning with a slash is only cleaned; any other path (the empty
// one included) is joined to the working directory that `working_directory` gives, then cleaned.
Result<std::string> absolutePath(std::string_view path,
                                 const std::function<Result<std::string>()>& working_directory);

// The process's working directory, or an error "getwd: DESCRIPTION".
Result<std::string> currentDirectory();

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_PATHS_H_
