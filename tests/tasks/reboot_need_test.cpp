/*
 * Table tests for the decision whether a host has to reboot. One ground for a reboot is the
 * difference between a package list taken before and one taken after: changedPackages works it out
 * and needOfChanges turns it into a verdict with its text. The other is kernelReason, which holds
 * the installed kernels against the running one. The version ordering and the reading of an
 * operator's name list are tested on their own. The tests hand in plain values, so no package
 * database is needed.
 */
#include "tasks/reboot_need.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace hostprep {
namespace {

// rpm's own ordering, the cases where a plain text or number comparison goes wrong among them.
TEST(RebootNeedTest, ComparesVersionsAsRpmDoes) {
  struct Case {
    const char* a;
    const char* b;
    // Exactly -1, 0 or 1 for a older than, equal to or newer than b. "1.0~rc1" against "1.0" gives
    // -1 because a tilde sorts before the end of the string, while "1.0^git1" gives 1 because a
    // caret sorts after it, yet still below "1.0.1".
    int order;
  } cases[] = {
      {"1.0", "1.0", 0},          {"1.0", "1.1", -1},      {"1.10", "1.9", 1},
      {"2.39", "2.39.0", -1},     {"1.01", "1.1", 0},      {"1.0a", "1.0", 1},
      {"1.0a", "1.0.1", -1},      {"5.fc40", "5.fc39", 1}, {"1.0~rc1", "1.0", -1},
      {"1.0~rc1", "1.0~rc2", -1}, {"1.0^git1", "1.0", 1},  {"1.0^git1", "1.0.1", -1},
      {"1_0", "1.0", 0},          {"a", "1", -1},          {"10", "9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareRpmVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped pair must give the negated result, so "1.10" against "1.9" is 1 and the reverse
    // -1; an ordering that is wrong in one direction only would fail here.
    EXPECT_EQ(compareRpmVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

InstalledPackage pkg(std::string name, std::string version, std::string release,
                     std::string arch = "x86_64", std::string epoch = "") {
  // The epoch goes second in the package but comes last among the parameters, since few cases need
  // one. All five are strings, so a mix-up of the order would still compile.
  return {std::move(name), std::move(epoch), std::move(version), std::move(release),
          std::move(arch)};
}

// What changed between two package lists, and what that makes of the reboot: a change on the
// list needs one, and so does a name an operator listed; anything else does not.
TEST(RebootNeedTest, APackageOnTheRebootListChangedMakesItNeeded) {
  // glibc is present for two arches, so the update case can show that both changes end up as a
  // single entry in the reason.
  const std::set<InstalledPackage> before = {
      pkg("glibc", "2.39", "1"), pkg("glibc", "2.39", "1", "i686"), pkg("bash", "5.2", "1"),
      pkg("sample-tmux", "3.4", "1"), pkg("nano", "7.2", "1")};
  struct Case {
    const char* why;
    std::set<InstalledPackage> after;
    std::set<std::string> extra;
    bool needed;
    // Compared in full, and filled even when no reboot is needed. The names come out sorted, not
    // grouped by kind of change: nano was removed, sample-htop added and sample-tmux updated. A
    // package with no earlier version shows "none" on the left.
    const char* reason;
  } cases[] = {
      {"nothing changed", before, {}, false, "no package changed"},
      {"ordinary packages installed, updated and removed",
       {pkg("glibc", "2.39", "1"), pkg("glibc", "2.39", "1", "i686"), pkg("bash", "5.2", "1"),
        pkg("sample-tmux", "3.5", "1"), pkg("sample-htop", "3.3", "1")},
       {},
       false,
       "changed nano, sample-htop, sample-tmux; none is on the reboot list"},
      {"glibc updated on two arches",
       {pkg("glibc", "2.39", "5"), pkg("glibc", "2.39", "5", "i686"), pkg("bash", "5.2", "1"),
        pkg("sample-tmux", "3.4", "1"), pkg("nano", "7.2", "1")},
       {},
       true,
       "glibc 2.39-1 → 2.39-5"},
      {"a kernel installed beside, with an epoch shown",
       {pkg("glibc", "2.39", "1"), pkg("glibc", "2.39", "1", "i686"), pkg("bash", "5.2", "1"),
        pkg("sample-tmux", "3.4", "1"), pkg("nano", "7.2", "1"),
        pkg("kernel-core", "6.9.1", "100.fc40", "x86_64", "1")},
       {},
       true,
       "kernel-core none → 1:6.9.1-100.fc40"},
      {"a name an operator listed",
       {pkg("glibc", "2.39", "1"), pkg("glibc", "2.39", "1", "i686"), pkg("bash", "5.3", "1"),
        pkg("sample-tmux", "3.4", "1"), pkg("nano", "7.2", "1")},
       {"bash"},
       true,
       "bash 5.2-1 → 5.3-1"},
  };
  for (const Case& c : cases) {
    ChangeNeed need = needOfChanges(changedPackages(before, c.after), c.extra);
    EXPECT_EQ(need.needed, c.needed) << c.why;
    EXPECT_EQ(need.reason, c.reason) << c.why;
  }
}

// The kernel the next boot starts is the newest of the running kernel's family; a host without
// any kernel package (a container) has no kernel reason.
TEST(RebootNeedTest, ANewerKernelThanTheRunningOneMakesItNeeded) {
  const InstalledPackage old_kernel = pkg("kernel-core", "6.8.5", "301.fc40");
  const InstalledPackage new_kernel = pkg("kernel-core", "6.10.2", "200.fc40");
  struct Case {
    const char* why;
    std::set<InstalledPackage> installed;
    // The running release has the form version-release.arch, so 6.8.5 and 301.fc40 on x86_64 match
    // "6.8.5-301.fc40.x86_64"; a suffix such as "+debug" must not spoil the match.
    const char* running;
    // Empty means the kernel gives no reason to reboot. The epoch outranks the version, which is
    // why 1:6.1 counts as newer than 6.8.5.
    const char* reason;
  } cases[] = {
      {"no kernel package", {pkg("bash", "5.2", "1")}, "6.1.0-18-amd64", ""},
      {"the running kernel is the newest", {old_kernel}, "6.8.5-301.fc40.x86_64", ""},
      {"a debug kernel's suffix", {old_kernel}, "6.8.5-301.fc40.x86_64+debug", ""},
      {"a newer one installed (6.10 after 6.8)",
       {old_kernel, new_kernel},
       "6.8.5-301.fc40.x86_64",
       "the newest kernel kernel-core 6.10.2-200.fc40 is not the running one "
       "(6.8.5-301.fc40.x86_64)"},
      {"an older version with a higher epoch",
       {old_kernel, pkg("kernel-core", "6.1", "1.fc40", "x86_64", "1")},
       "6.8.5-301.fc40.x86_64",
       "the newest kernel kernel-core 1:6.1-1.fc40 is not the running one "
       "(6.8.5-301.fc40.x86_64)"},
      {"the running one removed",
       {new_kernel},
       "6.8.5-301.fc40.x86_64",
       "the running kernel 6.8.5-301.fc40.x86_64 is not among the installed kernels"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernelReason(c.installed, c.running), c.reason) << c.why;
  }
}

TEST(RebootNeedTest, ReadsTheNamesAnOperatorListsOneALine) {
  // Blanks around a name are trimmed, empty lines and comment lines are dropped even when a tab
  // precedes the mark, and the last name counts without a closing line end.
  EXPECT_EQ(namesListed("# added by the platform team\n  qemu-kvm \n\nlibvirt-daemon\n\t# x\nzfs"),
            (std::set<std::string>{"qemu-kvm", "libvirt-daemon", "zfs"}));
}

}  // namespace
}  // namespace hostprep
