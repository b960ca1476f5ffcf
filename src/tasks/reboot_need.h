#ifndef HOSTPREP_TASKS_REBOOT_NEED_H_
#define HOSTPREP_TASKS_REBOOT_NEED_H_

// Whether package work needs a reboot, decided from what it changed (the installed packages
// before and after it), never from clocks: install times compared with a guessed boot time go
// wrong after a snapshot revert, a clock set back or an RTC in local time.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runner/host_queries.h"

namespace hostprep {

// The packages whose change needs a reboot, whatever an operator adds: the kernels, the C
// library, firmware and microcode, the init system, device manager and message bus, and the TLS
// libraries that every long-running service has loaded.
inline constexpr std::string_view kRebootList[] = {
    "kernel",         "kernel-core",   "kernel-rt",   "kernel-rt-core", "glibc",
    "linux-firmware", "microcode_ctl", "systemd",     "systemd-udev",   "udev",
    "dbus",           "dbus-broker",   "dbus-daemon", "openssl-libs",   "gnutls"};

// Where an operator lists more, one name a line, in files ending in ".conf": dnf 4's reboot
// check reads the first; dnf5's reads only the other two (an administrator's, and those that
// packages ship) and tells the administrator to move the files of the first there. Every one is
// read on every dnf host, so that a file left behind by an upgrade to dnf5 still counts: a name
// too many costs a reboot, a name too few a reboot missed.
inline constexpr std::string_view kRebootListDirectories[] = {"/etc/dnf/plugins/needs-restarting.d",
                                                              "/etc/dnf/suggest-reboot.d",
                                                              "/usr/share/dnf5/suggest-reboot.d"};

// The names such a file lists: one a line, blanks around it dropped, empty lines and lines
// starting with '#' skipped.
std::set<std::string> namesListed(std::string_view file);

// rpm's ordering of two versions (or two releases): negative, zero or positive. Runs of digits
// compare as numbers, runs of letters as text, a digit run is newer than a letter run, '~' sorts
// before everything (even the end), '^' after the end but before anything else.
int compareRpmVersions(std::string_view a, std::string_view b);

// [epoch:]version-release, as the log shows a package's version.
std::string versionText(const InstalledPackage& package);

// One package name whose installed versions differ: the versions it had and has (empty for one
// installed or removed), each once.
struct PackageChange {
  std::string name;
  std::vector<std::string> before;
  std::vector<std::string> after;

  bool operator==(const PackageChange&) const = default;
};

// The names whose versions differ between `before` and `after`, in name order.
std::vector<PackageChange> changedPackages(const std::set<InstalledPackage>& before,
                                           const std::set<InstalledPackage>& after);

// "glibc 2.39-1 → 2.39-5"; "none" stands for the side without a version.
std::string changeText(const PackageChange& change);

// Why the running kernel is not the one the next boot starts: the newest installed package of
// the running kernel's family is another, or the running kernel is not installed at all. Empty
// where the host has no kernel package (a container) or runs the newest.
std::string kernelReason(const std::set<InstalledPackage>& installed, std::string_view running);

// Whether the host has a kernel package at all, the one case where the running kernel is asked.
bool hasKernelPackage(const std::set<InstalledPackage>& installed);

// What a set of changes makes of the reboot.
struct ChangeNeed {
  bool needed = false;
  // needed: the changes on the list ("glibc 2.39-1 → 2.39-5, systemd 255-1 → 255-2"); otherwise
  // "changed sample-htop, sample-tmux; none is on the reboot list", or "no package changed".
  std::string reason;
};

// `extra` holds the names an operator listed (namesListed()).
ChangeNeed needOfChanges(const std::vector<PackageChange>& changes,
                         const std::set<std::string>& extra);

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_REBOOT_NEED_H_
