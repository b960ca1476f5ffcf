// The built binary against the real dnf5 on a host shaped like Fedora 41+: scripts/real-sandbox's
// dnf5 base, a Debian sid root whose /usr/bin/dnf is a link to dnf5 and which has no
// /etc/dnf/repos.override.d yet. dnf5 refuses dnf 4's forms before doing anything, and its
// config-manager refuses to write a repository option until that directory exists unless told
// to create it, so every task here fails visibly if hostprep sends the wrong form. Every check
// reads the state the tools left: what dnf5 itself says is enabled, the RPM database, the power
// verbs the stand-in systemctl recorded, and the status file.

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "system/real_host.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Dnf5HostTest : public RealHostTest {
 protected:
  Dnf5HostTest() : RealHostTest("dnf5") {}

  // The repositories dnf5 itself takes as enabled, sorted.
  std::vector<std::string> enabledRepositories() const {
    ProcessResult listed = inside({"dnf5", "repo", "list", "--enabled"});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    std::vector<std::string> ids;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
      std::string id = line.substr(0, line.find(' '));
      if (!id.empty() && line.rfind("repo id", 0) != 0) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

const std::vector<std::string> kInstalledAtFirst = {
    "sample-editor-minimal-1.0-1.noarch", "sample-nano-1.0-1.noarch",
    "sample-services-1.0-1.noarch", "sample-tmux-1.0-1.noarch", "sample-tool-1.0-1.noarch"};

// The first run enables and disables the repositories on a host without the override directory,
// updates from the repository it enabled, swaps, installs and removes, and asks for the reboot;
// the run after the reboot finds everything recorded.
TEST_F(Dnf5HostTest, FirstRunDoesThePackageWorkAndRebootsSecondDoesNothing) {
  writeFile(share("hostprep.yaml"),
            std::string("variant: fedora\nversion: 41\n") + kPackageWorkSections);
  const std::vector<std::string> header = {"OS variant: fedora", "Config version: 41.0",
                                           "Internet connection is active."};
  // The host's premises, without which this test would prove less than it claims: a fresh
  // Fedora 41+ host, no local repository of installed packages, and a dnf that refuses dnf 4.
  ASSERT_EQ(linkTarget("/usr/bin/dnf"), "dnf5");
  ASSERT_FALSE(std::filesystem::exists(root("/etc/dnf/repos.override.d")));
  ASSERT_THAT(enabledRepositories(), ElementsAre("sample-base", "sample-extras"));
  ASSERT_EQ(packages(), kInstalledAtFirst);
  ProcessResult dnf4_form =
      inside({"dnf", "-y", "config-manager", "--set-enabled", "sample-updates"});
  ASSERT_EQ(dnf4_form.exit_status, 2) << dnf4_form.err;
  ASSERT_THAT(enabledRepositories(), ElementsAre("sample-base", "sample-extras"));
  std::string repo_file = readFile(root("/etc/yum.repos.d/sample.repo"));

  const std::string first_boot = bootId();
  // The reboot's minute is waited out for real, once.
  ProcessResult first = hostprep({"--all", "--reboot", "1"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_THAT(first.out, IsEmpty());
  EXPECT_THAT(
      stampedMessages(first.err),
      ElementsAreArray(concat(concat(header, kPackageWorkLines),
                              {noLogindLine(kNoBusctl), "Waiting 1 minutes before rebooting."})));

  EXPECT_THAT(enabledRepositories(), ElementsAre("sample-base", "sample-updates"));
  // dnf5 keeps the switches in a drop-in of its own; the repository file stays as it was.
  EXPECT_TRUE(std::filesystem::is_directory(root("/etc/dnf/repos.override.d")));
  EXPECT_EQ(readFile(root("/etc/yum.repos.d/sample.repo")), repo_file);
  EXPECT_EQ(packages(), kPackagesAfterPackageWork);
  EXPECT_EQ(readFile(root("/var/log/sandbox/power.calls")), "reboot\n");
  std::string deployed_at = deployedAt();
  const StatusFlags done = {.Rebooted = true,
                            .RepositoriesAdd = true,
                            .RepositoriesRemove = true,
                            .Update = true,
                            .Override = true,
                            .Install = true,
                            .Uninstall = true};
  // The record keeps the boot it was asked in, so that the next run can tell that it happened.
  const std::string asked_at = askedAt();
  EXPECT_EQ(readFile(share("status.yaml")),
            statusFileText(deployed_at, done, kPackageWorkItems,
                           {.boot_id = first_boot, .asked_at = asked_at}));
  // The stand-in reboot gave the root a new boot, as it does the default one.
  const std::string second_boot = bootId();
  EXPECT_NE(second_boot, first_boot);

  ProcessResult second = hostprep({"--all", "--reboot", "1"});
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_THAT(
      stampedMessages(second.err),
      ElementsAreArray(concat(concat(header, {"Reboot confirmed: boot " + first_boot + " → " +
                                              second_boot + ", asked at " + asked_at + "."}),
                              reportLines(deployed_at, done))));
  EXPECT_EQ(
      readFile(share("status.yaml")),
      statusFileText(deployed_at, done, kPackageWorkItems,
                     {.boot_id = first_boot, .asked_at = asked_at, .confirmed_in = second_boot}));
  EXPECT_EQ(readFile(root("/var/log/sandbox/power.calls")), "reboot\n");
  EXPECT_THAT(enabledRepositories(), ElementsAre("sample-base", "sample-updates"));
  EXPECT_EQ(packages(), kPackagesAfterPackageWork);
}

// sample-fonts lives only in the repository the run disables first, so dnf5 refuses the whole
// install; the task fails and stays unrecorded. The query before it sees the package that the
// swap pulled in.
TEST_F(Dnf5HostTest, InstallFromADisabledRepositoryFailsAndStaysUnrecorded) {
  writeFile(share("hostprep.yaml"), R"(rpm_repositories:
  remove: [sample-extras]
rpm_packages:
  install: [sample-editor-common, sample-htop, sample-fonts]
  override:
    - from: sample-editor-minimal
      to: sample-editor-full
)");

  ProcessResult run = hostprep({"--repo", "--override", "--install", "--verbose"});
  ASSERT_EQ(run.exit_status, 3) << run.err;  // done, but unfinished
  const StatusFlags done = {.RepositoriesRemove = true, .Override = true};
  std::string deployed_at = deployedAt();
  EXPECT_THAT(stampedMessages(run.err),
              ElementsAreArray(
                  concat({"OS variant: ", "Config version: 0.0", "Internet connection is active.",
                          "Repository 'sample-extras' is enabled, disabling...",
                          "Repository 'sample-extras' disabled!",
                          "Overriding package 'sample-editor-minimal' with 'sample-editor-full'.",
                          "Package 'sample-editor-full' is not installed, installing...",
                          "Package 'sample-editor-full' installed!",
                          "Package 'sample-editor-common' is installed, skipping.",
                          "Installing packages: 'sample-htop, sample-fonts'.",
                          "Error installing packages: sample-htop, sample-fonts"},
                         reportLines(deployed_at, done))));
  // In verbose mode dnf5's own words say why.
  EXPECT_THAT(run.err, HasSubstr("No match for argument: sample-fonts"));
  EXPECT_THAT(enabledRepositories(), ElementsAre("sample-base"));
  EXPECT_THAT(packages(),
              ElementsAre("sample-editor-common-1.0-1.noarch", "sample-editor-full-1.0-1.noarch",
                          "sample-nano-1.0-1.noarch", "sample-services-1.0-1.noarch",
                          "sample-tmux-1.0-1.noarch", "sample-tool-1.0-1.noarch"));
  EXPECT_EQ(readFile(share("status.yaml")), statusFileText(deployed_at, done, kPackageWorkItems));
}

// dnf5 reads an administrator's reboot list from /etc/dnf/suggest-reboot.d, not from dnf 4's
// plugin directory: a package listed there reboots under --reboot-when-needed.
TEST_F(Dnf5HostTest, RebootWhenNeededFollowsTheListWhereDnf5KeepsIt) {
  writeFile(share("hostprep.yaml"), "rpm_packages:\n  install: [sample-htop, sample-jq]\n");
  std::filesystem::create_directories(root("/etc/dnf/suggest-reboot.d"));
  writeFile(root("/etc/dnf/suggest-reboot.d/sample.conf"), "sample-jq\n");

  ProcessResult run = hostprep({"--install", "--reboot", "1", "--reboot-when-needed"});

  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(
      logMessages(run.err),
      ElementsAre("OS variant: ", "Config version: 0.0", "Internet connection is active.",
                  "Installing packages: 'sample-htop, sample-jq'.",
                  "All packages successfully installed.", "Reboot needed: sample-jq none → 1.0-1.",
                  noLogindLine(kNoBusctl), "Waiting 1 minutes before rebooting."));
  EXPECT_EQ(readFile(root("/var/log/sandbox/power.calls")), "reboot\n");
  EXPECT_THAT(readFile(share("status.yaml")),
              ::testing::StartsWith(
                  statusFileText(deployedAt(), {.Rebooted = true, .Install = true},
                                 {{"RpmPackagesInstall", {"sample-htop", "sample-jq"}}})));
}

}  // namespace
}  // namespace hostprep::testing
