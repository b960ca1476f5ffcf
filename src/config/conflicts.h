#ifndef HOSTPREP_CONFIG_CONFLICTS_H_
#define HOSTPREP_CONFIG_CONFLICTS_H_

#include <string>
#include <vector>

#include "config/config.h"

namespace hostprep {

// One contradiction in a configuration: its "Fatal: ..." line, ending in a newline, and where it
// begins, the line of the first name involved: the earlier of the two entries that contradict
// each other (counted from 1; 0 where the record knows neither).
struct ConfigConflict {
  std::string text;
  int line = 0;
};

// One conflict per contradiction in `config`, in the order the check finds them; empty when
// there is none.
std::vector<ConfigConflict> findConfigConflicts(const Config& config);

// A name the configuration hands a tool that the tool could take for something else. In every
// list: the empty name, one that begins with "-" (an option to every tool hostprep runs, which
// could add a repository or turn signature checks off), one that holds a control character,
// U+0000 to U+001F or U+007F (a line break would split the log line that names it, a NUL cut
// the argument short), or a character that reorders or breaks a log line (U+0085, U+2028,
// U+2029, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069). In the package lists (install,
// uninstall, both sides of an override) also what dnf reads as more than one name, which
// `rpm -q` reads as one: a glob character ("*", "?", "["), a blank, "<", ">" or "=", or a
// leading "@" or "/". `text` is its line, the name quoted with backslash escapes so that the
// line stays one line:
//   Fatal: Name "--nogpgcheck" in rpm_packages.install (line 7) begins with "-"; a tool would
//   take it for an option.
// Blanks in a unit's or an image's name are no reason: such a name reaches its tool as one
// argument.
struct InvalidName {
  std::string text;
  int line = 0;  // in the configuration, counted from 1; 0 where not known
};

// Every such name, in the run's order of the lists; empty when every name is a name.
std::vector<InvalidName> findInvalidNames(const Config& config);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_CONFLICTS_H_
