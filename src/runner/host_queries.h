#ifndef HOSTPREP_RUNNER_HOST_QUERIES_H_
#define HOSTPREP_RUNNER_HOST_QUERIES_H_

// Read-only questions to the host's own tools about the state hostprep's tasks leave behind.
// Each comes as three parts: the argument vector (pure), the reading of the tool's output (pure),
// and the two together through the CommandRunner seam. None of them changes the host.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "runner/command_runner.h"
#include "runner/package_commands.h"

namespace hostprep {

// The repositories (dnf) or remotes (ostree) a host's package tools know, by state.
struct RepositoryStates {
  std::set<std::string> enabled;
  // nullopt where the tool cannot tell: an ostree remote is there or it is not.
  std::optional<std::set<std::string>> disabled;

  bool operator==(const RepositoryStates&) const = default;
};

// dnf 4: `dnf -q repolist --all`; dnf5: `dnf repo list --all`; ostree: `ostree remote list`.
Command listRepositoriesCommand(PackageTools tools);
// Reads what listRepositoriesCommand(tools) printed; a line it cannot place is an error that
// quotes it, rather than a guess.
Result<RepositoryStates> parseRepositoryList(PackageTools tools, std::string_view output);
Result<RepositoryStates> queryRepositories(CommandRunner& runner, PackageTools tools);

// What `systemctl is-enabled` says of a unit, in the classes hostprep's unit tasks care about:
// enabled (also enabled-runtime), disabled, masked (also masked-runtime), static, and anything
// else (indirect, alias, generated, not-found, an unknown unit, ...).
enum class UnitState { kEnabled, kDisabled, kMasked, kStatic, kOther };

// `systemctl is-enabled UNIT`. Works offline, without a running systemd, as in a chroot.
Command unitStateCommand(const std::string& unit);
// Reads its standard output. The exit status is no guide: it is non-zero for disabled and masked
// units as well as for unknown ones.
UnitState parseUnitState(std::string_view output);
Result<UnitState> queryUnitState(CommandRunner& runner, const std::string& unit);

// `docker image inspect IMAGE`: exit status 0 when the engine holds the image.
Command imagePresentCommand(const std::string& image);
// True when present, false when the client says on its standard error that there is no such
// image; any other failure (an engine the client cannot reach, a client that cannot be started
// or ends on a signal) is an error.
Result<bool> queryImagePresent(CommandRunner& runner, const std::string& image);

// `rpm -q NAME`: exit status 0 when the package is installed.
Command packageInstalledCommand(const std::string& name);
// True when installed, false when rpm says "package NAME is not installed"; any other failure
// (a database it cannot open, a missing rpm) is an error.
Result<bool> queryPackageInstalled(CommandRunner& runner, const std::string& name);

// What bootc says of the host it runs on: whether it was booted from a container image, and the
// reference of that image when bootc names one.
struct BootedImage {
  bool booted = false;
  std::string image = {};

  bool operator==(const BootedImage&) const = default;
};

// `bootc status --format=json`, which only reads the host.
Command bootcStatusCommand();
// Reads its standard output: a host whose `status.booted` is an object was booted from an image,
// one where it is null was not. Output that is no JSON, or lacks `status.booted`, or holds
// something else there, is an error that says so, rather than a guess either way.
Result<BootedImage> parseBootcStatus(std::string_view output);
// The two together; a failed or unreadable answer is an error naming the command.
Result<BootedImage> queryBootedImage(CommandRunner& runner);

// A lock on the shutdown that logind holds for a process: who took it and why, as that process
// named itself, its process id, and whether it blocks the shutdown or only delays it ("block",
// "delay", or another mode a later logind knows).
struct ShutdownInhibitor {
  std::string who;
  std::string why;
  std::string mode;
  std::uint32_t pid = 0;

  bool operator==(const ShutdownInhibitor&) const = default;
};

// logind's ListInhibitors over D-Bus, through busctl's JSON form: its fields come back exact,
// where systemd-inhibit --list prints a table whose columns hold blanks and may be cut short.
Command inhibitorsCommand();
// Reads its standard output, keeping the locks whose "what" names the shutdown. An answer that is
// not the reply's form (an array of six-field records) is an error that says so.
Result<std::vector<ShutdownInhibitor>> parseShutdownInhibitors(std::string_view output);
// The two together; a failed or unreadable answer (no bus, no logind, as in a chroot) is an error
// naming the command and, where the tool gave one, its reason.
Result<std::vector<ShutdownInhibitor>> queryShutdownInhibitors(CommandRunner& runner);

// One installed package as rpm names it; `epoch` is empty where the package has none.
struct InstalledPackage {
  std::string name;
  std::string epoch;
  std::string version;
  std::string release;
  std::string arch;

  auto operator<=>(const InstalledPackage&) const = default;
};

// `rpm -qa` with one line a package: name, epoch, version, release and arch.
Command installedPackagesCommand();
// Reads its standard output; a line without the five fields is an error that quotes it.
Result<std::set<InstalledPackage>> parseInstalledPackages(std::string_view output);
Result<std::set<InstalledPackage>> queryInstalledPackages(CommandRunner& runner);

// `uname -r`: the release of the running kernel, as its package's version-release.arch names it.
Result<std::string> queryRunningKernel(CommandRunner& runner);

// `rpm-ostree status --json`: whether a deployment is staged for the next boot (the first
// deployment is not the booted one), and its checksum.
struct StagedDeployment {
  bool staged = false;
  std::string checksum = {};
  // The checksum of the deployment marked booted; empty where none is, or it names none.
  std::string booted_checksum = {};
};
Result<StagedDeployment> parseOstreeStatus(std::string_view output);
Result<StagedDeployment> queryStagedDeployment(CommandRunner& runner);

// The text of a command as it can be pasted into a POSIX shell, which then runs exactly this
// program with exactly these arguments: every word that needs it is single-quoted (shellWord).
std::string commandText(const Command& command);

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_HOST_QUERIES_H_
