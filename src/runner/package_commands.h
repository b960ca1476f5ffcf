#ifndef HOSTPREP_RUNNER_PACKAGE_COMMANDS_H_
#define HOSTPREP_RUNNER_PACKAGE_COMMANDS_H_

#include <string>
#include <vector>

namespace hostprep {

// A host tool invocation: the bare program name and its argument vector.
struct Command {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const Command&) const = default;
};

// Every operation hostprep asks of the package tools, by variant. `fcos` selects ostree and
// rpm-ostree, otherwise dnf. Names are passed unchanged, one argument each.
Command enableRepositoryCommand(bool fcos, const std::string& repository);
Command disableRepositoryCommand(bool fcos, const std::string& repository);
Command updateSystemCommand(bool fcos);
Command swapPackageCommand(bool fcos, const std::string& from, const std::string& to);
Command installPackagesCommand(bool fcos, const std::vector<std::string>& names);
Command removePackagesCommand(bool fcos, const std::vector<std::string>& names);

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_PACKAGE_COMMANDS_H_
