#ifndef HOSTPREP_CONFIG_CONFLICTS_H_
#define HOSTPREP_CONFIG_CONFLICTS_H_

#include <string>
#include <vector>

#include "config/config.h"

namespace hostprep {

// Logs one "Fatal: ..." line per contradiction in `config` and returns true when there was any.
bool checkConfigForConflicts(const Config& config);

// One "Fatal: ..." line for each name the configuration hands a tool that the tool could take
// for something else: a name that begins with "-" (an option to every tool hostprep runs, which
// could add a repository or turn signature checks off) or holds a control character, U+0000 to
// U+001F or U+007F (a line break would split the log line that names it, a NUL cut the
// argument short). The name is quoted with backslash escapes, so the line stays one line:
//   Fatal: Name "--nogpgcheck" in rpm_packages.install (line 7) begins with "-"; a tool would
//   take it for an option.
// Blanks are no reason: such a name reaches its tool as one argument. Empty when every name is
// a name.
std::vector<std::string> invalidNameLines(const Config& config);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_CONFLICTS_H_
