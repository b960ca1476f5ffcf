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

// The directory part of `path`: "." when it has no slash, "/" for a file in the root.
std::string directoryOf(const std::string& path);

// The file that `path` names once the symbolic links in its last element are followed, link
// after link, even when that file does not exist yet. Links in the directories on the way need
// no following: the kernel goes through them the same way whatever the last element is. Empty
// when the chain cannot be followed (a loop, a target too long); opening the path itself then
// reports what is wrong.
std::string followFinalLinks(const std::string& path);

// The process's working directory, or an error "getwd: DESCRIPTION".
Result<std::string> currentDirectory();

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_PATHS_H_
