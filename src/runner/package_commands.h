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

// Which package tools a host has, and so which forms of the same operations it needs.
enum class PackageTools {
  kDnf,     // dnf 4
  kDnf5,    // a dnf that is dnf5, which rejects dnf 4's -v and --set-enabled/--set-disabled
  kOstree,  // ostree and rpm-ostree, for the "fcos" variant
};

// kOstree when `fcos`; otherwise kDnf5 when the `dnf` that the PATH search finds resolves,
// through symbolic links, to a file named dnf5, and kDnf in every other case (dnf missing
// included). Reads no output of any tool.
PackageTools detectPackageTools(bool fcos);

// True when `path` resolves, through symbolic links, to a file named dnf5.
bool resolvesToDnf5(const std::string& path);

// Every operation hostprep asks of the package tools. Names are passed unchanged, one argument
// each.
Command enableRepositoryCommand(PackageTools tools, const std::string& repository);
Command disableRepositoryCommand(PackageTools tools, const std::string& repository);
Command updateSystemCommand(PackageTools tools);
// The update of a host booted from a container image: `bootc upgrade`, which stages the image.
Command upgradeImageCommand(PackageTools tools);
Command swapPackageCommand(PackageTools tools, const std::string& from, const std::string& to);
Command installPackagesCommand(PackageTools tools, const std::vector<std::string>& names);
Command removePackagesCommand(PackageTools tools, const std::vector<std::string>& names);

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_PACKAGE_COMMANDS_H_
