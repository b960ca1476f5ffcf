#ifndef HOSTPREP_CONFIG_CONFLICTS_H_
#define HOSTPREP_CONFIG_CONFLICTS_H_

#include <string>
#include <vector>

#include "config/config.h"

namespace hostprep {

// One "Fatal: ..." line per contradiction in `config`, each ending in a newline, in the order
// the check finds them; empty when there is none.
std::vector<std::string> findConfigConflicts(const Config& config);

// A name the configuration hands a tool that the tool could take for something else: one that
// begins with "-" (an option to every tool hostprep runs, which could add a repository or turn
// signature checks off) or holds a control character, U+0000 to U+001F or U+007F (a line break
// would split the log line that names it, a NUL cut the argument short). `text` is its line,
// the name quoted with backslash escapes so that the line stays one line:
//   Fatal: Name "--nogpgcheck" in rpm_packages.install (line 7) begins with "-"; a tool would
//   take it for an option.
// Blanks are no reason: such a name reaches its tool as one argument.
struct InvalidName {
  std::string text;
  int line = 0;  // in the configuration, counted from 1; 0 where not known
};

// Every such name, in the run's order of the lists; empty when every name is a name.
std::vector<InvalidName> findInvalidNames(const Config& config);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_CONFLICTS_H_
