// The built binary against the host tools themselves: rpm, dnf 4 with config-manager,
// systemctl, ostree and the docker client, on a throw-away RPM host that scripts/real-sandbox
// makes inside this machine on its own file system (its header describes the packages,
// repositories and units there). Only rpm-ostree and the power verbs of systemctl are stand-ins
// that record their calls. Every check reads the state the tools left: the RPM database, the
// repository file, the unit symlinks, the ostree remotes and the status file.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "system/real_host.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kDnfConfig =
    std::string("variant: fedora\nversion: 1.0\n") + kPackageWorkSections + R"(systemd_units:
  enable: [systemd-networkd.service, sample-web.service]
  disable: [sample-cron.service]
  mask: [sample-print.service]
docker_images:
  pull: [registry.example.org/tools/toolbox:latest, registry.example.org/tools/missing:1.0]
)";

// What each slot of kDnfConfig lists: its ledger entry once recorded.
std::vector<LedgerEntry> dnfItems() {
  std::vector<LedgerEntry> items = kPackageWorkItems;
  items.push_back({"SystemdUnitsEnable", {"systemd-networkd.service", "sample-web.service"}});
  items.push_back({"SystemdUnitsDisable", {"sample-cron.service"}});
  items.push_back({"SystemdUnitsMask", {"sample-print.service"}});
  items.push_back(
      {"DockerImagesPull",
       {"registry.example.org/tools/toolbox:latest", "registry.example.org/tools/missing:1.0"}});
  return items;
}

const std::vector<std::string> kDnfHeader = {"OS variant: fedora", "Config version: 1.0",
                                             "Internet connection is active."};

// The first run does the package work on the real tools and stops at the reboot; the second
// does the units and images; the third finds everything recorded.
// A slot with a failed item stays unrecorded, so the third run does the unit and image slots
// again, whole: enabling and pulling once more change nothing on the host.
TEST_F(RealHostTest, DnfHostFirstRunRebootsSecondDoesUnitsAndImagesThirdRetriesTheFailedSlots) {
  writeFile(share("hostprep.yaml"), kDnfConfig);
  ASSERT_THAT(packages(), ElementsAre("sample-editor-minimal-1.0-1.noarch",
                                      "sample-nano-1.0-1.noarch", "sample-services-1.0-1.noarch",
                                      "sample-tmux-1.0-1.noarch", "sample-tool-1.0-1.noarch"));
  ASSERT_TRUE(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-cron.service"));

  const std::string first_boot = bootId();
  // The reboot's minute is waited out for real, once.
  ProcessResult first = hostprep({"--all", "--reboot", "1"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_THAT(first.out, IsEmpty());
  EXPECT_THAT(
      stampedMessages(first.err),
      ElementsAreArray(concat(concat(kDnfHeader, kPackageWorkLines),
                              {noLogindLine(kNoBus), "Waiting 1 minutes before rebooting."})));
  // The run after the reboot is in a new boot, and the one after that in the same.
  const std::string second_boot = bootId();
  EXPECT_NE(second_boot, first_boot);

  std::string repos = readFile(root("/etc/yum.repos.d/sample.repo"));
  EXPECT_EQ(iniValue(repos, "sample-updates", "enabled"), "1") << repos;
  EXPECT_EQ(iniValue(repos, "sample-extras", "enabled"), "0") << repos;
  EXPECT_EQ(iniValue(repos, "sample-base", "enabled"), "1") << repos;
  EXPECT_EQ(packages(), kPackagesAfterPackageWork);
  EXPECT_EQ(readFile(root("/var/log/sandbox/power.calls")), "reboot\n");
  std::string deployed_at = deployedAt();
  // The record keeps the boot it was asked in, so that the next run can tell that it happened.
  const std::string asked_at = askedAt();
  EXPECT_EQ(readFile(share("status.yaml")),
            statusFileText(deployed_at,
                           {.Rebooted = true,
                            .RepositoriesAdd = true,
                            .RepositoriesRemove = true,
                            .Update = true,
                            .Override = true,
                            .Install = true,
                            .Uninstall = true},
                           dnfItems(), {.boot_id = first_boot, .asked_at = asked_at}));
  // The units wait for the run after the reboot.
  EXPECT_FALSE(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-web.service"));
  EXPECT_TRUE(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-cron.service"));

  ProcessResult second = hostprep({"--all", "--reboot", "1"});
  // Unfinished: the network daemon cannot start in a chroot, and one image is missing.
  ASSERT_EQ(second.exit_status, 3) << second.err;
  // The enable and pull slots each had a failed item, so they stay unrecorded.
  StatusFlags all = {.Rebooted = true,
                     .RepositoriesAdd = true,
                     .RepositoriesRemove = true,
                     .Update = true,
                     .Override = true,
                     .Install = true,
                     .Uninstall = true,
                     .Disable = true,
                     .Mask = true};
  // systemctl enables the network daemon's unit but cannot start it without a running systemd,
  // which only the "--now" of its command asks for.
  const std::vector<std::string> enable_lines = {
      "Enabling systemd unit 'systemd-networkd.service'.",
      "Error enabling systemd unit: exit status 1",
      "Enabling systemd unit 'sample-web.service'.",
  };
  const std::vector<std::string> pull_lines = {
      "Pulling Docker image 'registry.example.org/tools/toolbox:latest'.",
      "Pulling Docker image 'registry.example.org/tools/missing:1.0'.",
      "Error pulling Docker image: exit status 1",
  };
  const RebootRecordForm confirmed = {
      .boot_id = first_boot, .asked_at = asked_at, .confirmed_in = second_boot};
  EXPECT_THAT(
      stampedMessages(second.err),
      ElementsAreArray(concat(
          concat(concat(concat(concat(kDnfHeader, {"Reboot confirmed: boot " + first_boot + " → " +
                                                   second_boot + ", asked at " + asked_at + "."}),
                               enable_lines),
                        {
                            "Disabling systemd unit 'sample-cron.service'.",
                            "Masking systemd unit 'sample-print.service'.",
                        }),
                 pull_lines),
          reportLines(deployed_at, all))));
  EXPECT_THAT(linkTarget("/etc/systemd/system/multi-user.target.wants/systemd-networkd.service"),
              ::testing::Optional(EndsWith("/systemd/system/systemd-networkd.service")));
  EXPECT_THAT(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-web.service"),
              ::testing::Optional(EndsWith("/systemd/system/sample-web.service")));
  EXPECT_FALSE(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-cron.service"));
  EXPECT_EQ(linkTarget("/etc/systemd/system/sample-print.service"), "/dev/null");
  EXPECT_EQ(readFile(root("/var/log/sandbox/engine.pulls")),
            "registry.example.org/tools/toolbox:latest\n");
  EXPECT_EQ(readFile(root("/var/log/sandbox/power.calls")), "reboot\n");
  EXPECT_EQ(readFile(share("status.yaml")),
            statusFileText(deployed_at, all, dnfItems(), confirmed));
  EXPECT_EQ(packages(), kPackagesAfterPackageWork);

  ProcessResult third = hostprep({"--all", "--reboot", "1"});
  ASSERT_EQ(third.exit_status, 3) << third.err;
  EXPECT_THAT(stampedMessages(third.err),
              ElementsAreArray(concat(concat(concat(kDnfHeader, enable_lines), pull_lines),
                                      reportLines(deployed_at, all))));
  EXPECT_EQ(readFile(share("status.yaml")),
            statusFileText(deployed_at, all, dnfItems(), confirmed));
  EXPECT_THAT(linkTarget("/etc/systemd/system/multi-user.target.wants/sample-web.service"),
              ::testing::Optional(EndsWith("/systemd/system/sample-web.service")));
  EXPECT_EQ(readFile(root("/var/log/sandbox/engine.pulls")),
            "registry.example.org/tools/toolbox:latest\n"
            "registry.example.org/tools/toolbox:latest\n");
  EXPECT_EQ(readFile(root("/var/log/sandbox/power.calls")), "reboot\n");
  EXPECT_EQ(packages(), kPackagesAfterPackageWork);
  EXPECT_EQ(bootId(), second_boot);
}

// The sandbox's boot is its own: what a command inside reads as the kernel's boot id, renewed by
// the stand-in reboot and by a caller's reboot, never by the other power verbs, and never this
// machine's, whose own id stays as it was.
TEST_F(RealHostTest, TheSandboxHasABootOfItsOwnThatARebootRenews) {
  const std::string machine = readFile("/proc/sys/kernel/random/boot_id");
  const auto seen = [&] { return inside({"cat", "/proc/sys/kernel/random/boot_id"}).out; };
  std::string before = seen();
  EXPECT_THAT(before, ::testing::MatchesRegex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\n"));
  EXPECT_EQ(before, bootId() + "\n");
  EXPECT_NE(before, machine);

  const struct {
    const char* name;
    std::function<void()> step;
    bool new_boot;
  } steps[] = {
      {"systemctl reboot",
       [&] {
         EXPECT_EQ(inside({"systemctl", "reboot"}).exit_status, 0);
       },
       true},
      {"systemctl poweroff",
       [&] {
         EXPECT_EQ(inside({"systemctl", "poweroff"}).exit_status, 0);
       },
       false},
      {"new-boot", [&] { newBoot(); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.step();
    const std::string after = seen();
    EXPECT_EQ(after, bootId() + "\n");
    EXPECT_EQ(after != before, step.new_boot) << before << after;
    before = after;
  }
  EXPECT_NE(before, machine);
  EXPECT_EQ(readFile("/proc/sys/kernel/random/boot_id"), machine);
}

// dnf refuses the whole install when one name is unknown, so the task fails and stays
// unrecorded; the query before it sees the package that the swap pulled in. Without an engine
// behind its socket the real docker client fails every pull.
TEST_F(RealHostTest, DnfHostFailedInstallAndPullsStayUnrecorded) {
  writeFile(share("hostprep.yaml"), R"(rpm_packages:
  install: [sample-editor-common, sample-htop, sample-nosuch]
  override:
    - from: sample-editor-minimal
      to: sample-editor-full
docker_images:
  pull: [registry.example.org/tools/toolbox:latest]
)");
  ASSERT_EQ(inside({"rm", "/run/docker.sock"}).exit_status, 0);

  ProcessResult run = hostprep({"--override", "--install", "--images", "--verbose"});
  ASSERT_EQ(run.exit_status, 3) << run.err;  // done, but unfinished
  StatusFlags done = {.Override = true};
  std::string deployed_at = deployedAt();
  EXPECT_THAT(stampedMessages(run.err),
              ElementsAreArray(
                  concat({"OS variant: ", "Config version: 0.0", "Internet connection is active.",
                          "Overriding package 'sample-editor-minimal' with 'sample-editor-full'.",
                          "Package 'sample-editor-full' is not installed, installing...",
                          "Package 'sample-editor-full' installed!",
                          "Package 'sample-editor-common' is installed, skipping.",
                          "Installing packages: 'sample-htop, sample-nosuch'.",
                          "Error installing packages: sample-htop, sample-nosuch",
                          "Pulling Docker image 'registry.example.org/tools/toolbox:latest'.",
                          "Error pulling Docker image: exit status 1"},
                         reportLines(deployed_at, done))));
  // In verbose mode the tools' own words say why.
  EXPECT_THAT(run.err, HasSubstr("No match for argument: sample-nosuch"));
  EXPECT_THAT(run.err, HasSubstr("Cannot connect to the Docker daemon"));
  EXPECT_THAT(packages(),
              ElementsAre("sample-editor-common-1.0-1.noarch", "sample-editor-full-1.0-1.noarch",
                          "sample-nano-1.0-1.noarch", "sample-services-1.0-1.noarch",
                          "sample-tmux-1.0-1.noarch", "sample-tool-1.0-1.noarch"));
  EXPECT_EQ(readFile(share("status.yaml")),
            statusFileText(
                deployed_at, done,
                {{"RpmPackagesOverride", {}, {{"sample-editor-minimal", "sample-editor-full"}}}}));
}

// Names that the real dnf would take for options (a repository added from a path, signature
// checks turned off, help printed and a removal recorded), or for patterns and version specs (a
// glob installed every match, an uninstall of one was skipped by rpm -q's answer and recorded)
// never reach it.
TEST_F(RealHostTest, DnfHostRefusesNamesThatAreOptionsOrPatterns) {
  writeFile(share("hostprep.yaml"), R"(rpm_repositories:
  remove: ["-h"]
rpm_packages:
  install: ["--repofrompath=evil,file:///srv/repos/extras", "--nogpgcheck", "sample-fonts",
            "sample-h*", "sample-jq = 1.0"]
  uninstall: ["sample-n*"]
)");
  const std::vector<std::string> before = packages();
  const std::string repos_before = readFile(root("/etc/yum.repos.d/sample.repo"));

  ProcessResult run = hostprep({"--repo", "--install"});

  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_THAT(
      logMessages(run.err),
      ElementsAre("OS variant: ", "Config version: 0.0",
                  "Fatal: Name \"-h\" in rpm_repositories.remove (line 2) begins with \"-\"; a "
                  "tool would take it for an option.",
                  "Fatal: Name \"--repofrompath=evil,file:///srv/repos/extras\" in "
                  "rpm_packages.install (line 4) begins with \"-\" and holds \"=\"; a tool would "
                  "take it for an option.",
                  "Fatal: Name \"--nogpgcheck\" in rpm_packages.install (line 4) begins with "
                  "\"-\"; a tool would take it for an option.",
                  "Fatal: Name \"sample-h*\" in rpm_packages.install (line 5) holds the glob "
                  "character \"*\"; dnf would take it for a pattern, rpm -q for one package name.",
                  "Fatal: Name \"sample-jq = 1.0\" in rpm_packages.install (line 5) holds a "
                  "blank; dnf would take it for a version spec, rpm -q for one package name.",
                  "Fatal: Name \"sample-n*\" in rpm_packages.uninstall (line 6) holds the glob "
                  "character \"*\"; dnf would take it for a pattern, rpm -q for one package name.",
                  "Invalid names found. A name may not be empty, begin with \"-\" or hold a "
                  "control, format or line-breaking character, nor a package name be a pattern, a "
                  "group, a path or a version spec; please correct them and re-run the program."));
  EXPECT_EQ(packages(), before) << "a package was installed or removed";
  EXPECT_EQ(readFile(root("/etc/yum.repos.d/sample.repo")), repos_before);
  EXPECT_FALSE(std::filesystem::exists(share("status.yaml")));
}

// On an FCOS host the repositories are ostree remotes, handled by the real ostree; the package
// work goes to the recording rpm-ostree, with the real rpm deciding what is pending.
TEST_F(RealHostTest, FcosHostRemotesThroughRealOstree) {
  writeFile(share("hostprep.yaml"), R"(variant: fcos
version: 2
rpm_repositories:
  add: [sample-new]
  remove: [sample-old, sample-never]
rpm_packages:
  install: [sample-htop, sample-tmux]
  uninstall: [sample-nano, sample-jq]
  override:
    - from: sample-editor-minimal
      to: sample-editor-full
)");
  ASSERT_EQ(trimmed(inside({"ostree", "remote", "list"}).out), "sample-old");
  std::vector<std::string> packages_before = packages();

  ProcessResult run =
      hostprep({"--repo", "--update", "--override", "--install", "--uninstall", "--verbose"});
  ASSERT_EQ(run.exit_status, 3) << run.err;  // the remote without an address is unfinished
  StatusFlags done = {.RepositoriesRemove = true,
                      .Update = true,
                      .Override = true,
                      .Install = true,
                      .Uninstall = true};
  std::string deployed_at = deployedAt();
  // ostree wants an address with every new remote, and the add command gives none.
  EXPECT_THAT(stampedMessages(run.err),
              ElementsAreArray(
                  concat({"OS variant: fcos",
                          "Config version: 2.0",
                          "Internet connection is active.",
                          "Repository 'sample-new' is not enabled, enabling...",
                          "Error enabling repository 'sample-new': exit status 1",
                          "Repository 'sample-old' is enabled, disabling...",
                          "Repository 'sample-old' disabled!",
                          "Repository 'sample-never' is enabled, disabling...",
                          "Repository 'sample-never' disabled!",
                          "Updating system...",
                          "System updated!",
                          "Overriding package 'sample-editor-minimal' with 'sample-editor-full'.",
                          "Package 'sample-editor-full' is not installed, installing...",
                          "Package 'sample-editor-full' installed!",
                          "Package 'sample-tmux' is installed, skipping.",
                          "Installing packages: 'sample-htop'.",
                          "All packages successfully installed.",
                          "Package 'sample-jq' is not installed, skipping.",
                          "Uninstalling packages: 'sample-nano'.",
                          "Packages successfully uninstalled: 'sample-nano'."},
                         reportLines(deployed_at, done))));
  EXPECT_THAT(run.err, HasSubstr("error: NAME and URL must be specified"));
  EXPECT_EQ(trimmed(inside({"ostree", "remote", "list"}).out), "");
  // Each transaction after a look at the daemon's status for one in progress.
  EXPECT_EQ(readFile(root("/var/log/sandbox/rpm-ostree.calls")),
            "status --json\n"
            "update\n"
            "status --json\n"
            "override remove sample-editor-minimal --install sample-editor-full\n"
            "status --json\n"
            "install --idempotent sample-htop\n"
            "status --json\n"
            "override remove sample-nano\n");
  // Nothing went through dnf.
  EXPECT_EQ(packages(), packages_before);
  EXPECT_EQ(readFile(share("status.yaml")),
            statusFileText(
                deployed_at, done,
                {{"RpmRepositoriesRemove", {"sample-old", "sample-never"}},
                 {"RpmPackagesOverride", {}, {{"sample-editor-minimal", "sample-editor-full"}}},
                 {"RpmPackagesInstall", {"sample-htop", "sample-tmux"}},
                 {"RpmPackagesUninstall", {"sample-nano", "sample-jq"}}}));
}

// --reboot-when-needed on the real rpm and dnf: the need follows what `rpm -qa` says the package
// work changed, and the names an operator lists in the directory that dnf's own reboot check
// reads. The sandbox has no kernel or glibc package to change, so a sample package listed there
// stands in for one.
class WhenNeededTest : public RealHostTest {
 protected:
  static constexpr char kRebootList[] = "/etc/dnf/plugins/needs-restarting.d/sample.conf";
  static constexpr char kProtected[] = "/etc/dnf/protected.d/sample.conf";
  static constexpr char kPowerCalls[] = "/var/log/sandbox/power.calls";
  static constexpr char kWebUnit[] =
      "/etc/systemd/system/multi-user.target.wants/sample-web.service";

  // The operator's reboot list in the sandbox: `text` as the file holds it.
  void listForReboot(const std::string& text) const {
    std::filesystem::create_directories(root("/etc/dnf/plugins/needs-restarting.d"));
    writeFile(root(kRebootList), text);
  }
  // dnf refuses to remove a package named in protected.d: a removal that fails on the real tool.
  void protect(const std::string& name) const { writeFile(root(kProtected), name + "\n"); }
  void unprotect() const { std::filesystem::remove(root(kProtected)); }

  ProcessResult run(std::vector<std::string> options) const {
    for (const char* option : {"--reboot", "1", "--reboot-when-needed"})
      options.emplace_back(option);
    return hostprep(options);
  }
  // A run that installs `install` (a YAML flow list's items) and enables the sample unit, with
  // the operator's reboot list naming `listed`.
  ProcessResult installThenEnable(const std::string& install, const std::string& listed) const {
    writeFile(share("hostprep.yaml"), "rpm_packages:\n  install: [" + install +
                                          "]\nsystemd_units:\n  enable: [sample-web.service]\n");
    listForReboot("# held to a reboot here\n" + listed + "\n");
    return run({"--install", "--units"});
  }
  bool rebootCalled() const { return std::filesystem::exists(root(kPowerCalls)); }
};

// The need as the ledger keeps it, after the items covered.
std::string needLines(bool needed, const std::string& slot, const std::string& reason) {
  std::string lines =
      "    reboot:\n        needed: " + std::string(needed ? "true" : "false") + "\n";
  if (!slot.empty()) lines += "        slot: " + slot + "\n";
  return lines + "        reason: " + reason + "\n";
}

const std::vector<std::string> kNoVariantHeader = {"OS variant: ", "Config version: 0.0",
                                                   "Internet connection is active."};
const std::vector<std::string> kWaiting = {noLogindLine(kNoBus),
                                           "Waiting 1 minutes before rebooting."};

// An ordinary package needs no reboot, though the operator's list names another one: nothing is
// asked of systemctl, the unit is enabled in the same run, and `rebooted` stays false with the
// need recorded as none.
TEST_F(WhenNeededTest, AnOrdinaryPackageRebootsNothingAndTheUnitsFollowInTheSameRun) {
  ProcessResult first = installThenEnable("sample-htop", "sample-fonts");

  ASSERT_EQ(first.exit_status, 0) << first.err;
  const std::string deployed_at = deployedAt();
  const StatusFlags done = {.Install = true, .Enable = true};
  const std::string reason = "changed sample-htop; none is on the reboot list";
  EXPECT_THAT(stampedMessages(first.err),
              ElementsAreArray(
                  concat(concat(kNoVariantHeader, {"Installing packages: 'sample-htop'.",
                                                   "All packages successfully installed.",
                                                   "Reboot not needed: " + reason + ".",
                                                   "Enabling systemd unit 'sample-web.service'."}),
                         reportLines(deployed_at, done))));
  EXPECT_FALSE(rebootCalled()) << readFile(root(kPowerCalls));
  EXPECT_THAT(linkTarget(kWebUnit),
              ::testing::Optional(EndsWith("/systemd/system/sample-web.service")));
  EXPECT_THAT(packages(), ::testing::Contains("sample-htop-1.0-1.noarch"));
  EXPECT_EQ(readFile(share("status.yaml")),
            statusFileText(deployed_at, done,
                           {{"RpmPackagesInstall", {"sample-htop"}},
                            {"SystemdUnitsEnable", {"sample-web.service"}}}) +
                needLines(false, "", reason));
}

// A package on the operator's list reboots; the reason names it alone, with the version it came
// in at, and the unit waits for the run after the reboot.
TEST_F(WhenNeededTest, APackageTheOperatorListsReboots) {
  ProcessResult first = installThenEnable("sample-htop, sample-jq", "sample-jq");

  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_THAT(stampedMessages(first.err),
              ElementsAreArray(
                  concat(concat(kNoVariantHeader, {"Installing packages: 'sample-htop, sample-jq'.",
                                                   "All packages successfully installed.",
                                                   "Reboot needed: sample-jq none → 1.0-1."}),
                         kWaiting)));
  EXPECT_EQ(readFile(root(kPowerCalls)), "reboot\n");
  EXPECT_FALSE(linkTarget(kWebUnit));
  EXPECT_THAT(readFile(share("status.yaml")),
              StartsWith(statusFileText(deployedAt(), {.Rebooted = true, .Install = true},
                                        {{"RpmPackagesInstall", {"sample-htop", "sample-jq"}}})));
}

// Items added to a recorded install are package work of their own: a listed one among them
// reboots, though the run that recorded the slot found no need.
TEST_F(WhenNeededTest, AListedPackageAddedToARecordedInstallReboots) {
  ASSERT_EQ(installThenEnable("sample-htop", "sample-jq").exit_status, 0);
  ASSERT_FALSE(rebootCalled());

  ProcessResult added = installThenEnable("sample-htop, sample-jq", "sample-jq");

  ASSERT_EQ(added.exit_status, 0) << added.err;
  EXPECT_THAT(
      stampedMessages(added.err),
      ElementsAreArray(concat(
          concat(kNoVariantHeader,
                 {"Added to rpm_packages.install since it was recorded: sample-jq",
                  "Installing packages: 'sample-jq'.", "All packages successfully installed.",
                  "Recorded rpm_packages.install with its added items",
                  "Reboot needed: sample-jq none → 1.0-1."}),
          kWaiting)));
  EXPECT_EQ(readFile(root(kPowerCalls)), "reboot\n");
  EXPECT_THAT(
      readFile(share("status.yaml")),
      StartsWith(statusFileText(deployedAt(), {.Rebooted = true, .Install = true, .Enable = true},
                                {{"RpmPackagesInstall", {"sample-htop", "sample-jq"}},
                                 {"SystemdUnitsEnable", {"sample-web.service"}}})));
}

// The listed package installs, and the removal after it fails on the real dnf (a protected
// package): the reboot is held back and its need kept with the slot that caused it. The run
// that finishes reboots for it, though its own work changes nothing on the list.
TEST_F(WhenNeededTest, ANeedOutlivesAHeldBackRunAndTheRunThatFinishesReboots) {
  writeFile(share("hostprep.yaml"),
            "rpm_packages:\n  install: [sample-jq]\n  uninstall: [sample-nano]\n"
            "systemd_units:\n  enable: [sample-web.service]\n");
  listForReboot("sample-jq\n");
  protect("sample-nano");
  const std::vector<std::string> options = {"--install", "--uninstall", "--units"};
  const std::vector<LedgerEntry> items = {{"RpmPackagesInstall", {"sample-jq"}},
                                          {"SystemdUnitsEnable", {"sample-web.service"}}};

  ProcessResult held = run(options);

  ASSERT_EQ(held.exit_status, 3) << held.err;
  const std::string deployed_at = deployedAt();
  const StatusFlags after_held = {.Install = true, .Enable = true};
  EXPECT_THAT(
      stampedMessages(held.err),
      ElementsAreArray(concat(
          concat(kNoVariantHeader,
                 {"Installing packages: 'sample-jq'.", "All packages successfully installed.",
                  "Uninstalling packages: 'sample-nano'.",
                  "Error uninstalling packages: exit status 1",
                  "Reboot needed: sample-jq none → 1.0-1.",
                  "Reboot held back: package work failed in this run (rpm_packages.uninstall); a "
                  "later run finishes it, then reboots.",
                  "Enabling systemd unit 'sample-web.service'."}),
          reportLines(deployed_at, after_held))));
  EXPECT_FALSE(rebootCalled()) << readFile(root(kPowerCalls));
  EXPECT_THAT(packages(), ::testing::Contains("sample-nano-1.0-1.noarch"));
  EXPECT_EQ(readFile(share("status.yaml")),
            statusFileText(deployed_at, after_held, items) +
                needLines(true, "rpm_packages.install", "sample-jq none → 1.0-1"));

  unprotect();
  ProcessResult finished = run(options);

  ASSERT_EQ(finished.exit_status, 0) << finished.err;
  EXPECT_THAT(stampedMessages(finished.err),
              ElementsAreArray(concat(
                  concat(kNoVariantHeader, {"Uninstalling packages: 'sample-nano'.",
                                            "Packages successfully uninstalled: 'sample-nano'.",
                                            "Reboot needed: sample-jq none → 1.0-1."}),
                  kWaiting)));
  EXPECT_EQ(readFile(root(kPowerCalls)), "reboot\n");
  EXPECT_THAT(packages(), ::testing::Not(::testing::Contains("sample-nano-1.0-1.noarch")));
  EXPECT_THAT(
      readFile(share("status.yaml")),
      StartsWith(statusFileText(
          deployed_at, {.Rebooted = true, .Install = true, .Uninstall = true, .Enable = true},
          {items[0], items[1], {"RpmPackagesUninstall", {"sample-nano"}}})));
}

}  // namespace
}  // namespace hostprep::testing
