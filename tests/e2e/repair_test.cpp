// --repair against stand-in host tools: a finished host that drifted by one item gets exactly
// the commands for that item, its preview lists the same commands, a failed repair takes the
// record back, and a query that cannot tell is not acted on.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/hostprep_run.h"
#include "support/sandbox.h"
#include "support/written_forms.h"

namespace hostprep::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr char kConfig[] = R"(variant: fedora
version: 1
rpm_repositories:
  add: [updates-testing]
  remove: [fedora-cisco-openh264]
rpm_packages:
  install: [htop, tmux]
  uninstall: [nano]
  override:
    - {from: vim-minimal, to: vim-enhanced}
systemd_units:
  enable: [sshd.service, chronyd.service]
  disable: [cups.service]
  mask: [bluetooth.service]
docker_images:
  pull: [registry.example/app:1.0]
)";

// What each slot of kConfig lists: its ledger entry once recorded (an empty one for a slot it
// does not name).
const std::vector<LedgerEntry> kItems = everySlotsItems({
    {"RpmRepositoriesAdd", {"updates-testing"}},
    {"RpmRepositoriesRemove", {"fedora-cisco-openh264"}},
    {"RpmPackagesOverride", {}, {{"vim-minimal", "vim-enhanced"}}},
    {"RpmPackagesInstall", {"htop", "tmux"}},
    {"RpmPackagesUninstall", {"nano"}},
    {"SystemdUnitsEnable", {"sshd.service", "chronyd.service"}},
    {"SystemdUnitsDisable", {"cups.service"}},
    {"SystemdUnitsMask", {"bluetooth.service"}},
    {"DockerImagesPull", {"registry.example/app:1.0"}},
});

// Every slot recorded, the reboot too, unless `install` says otherwise.
std::string finished(bool install = true) {
  StatusFlags flags = kEverySlotDone;
  flags.Rebooted = true;
  flags.Install = install;
  return statusFileText("2026-01-01T00:00:00Z", flags, kItems);
}

// The commands a preview lists, for its repairs and for the slots still pending.
std::vector<std::string> wouldRun(const std::vector<std::string>& lines) {
  std::vector<std::string> commands;
  for (const std::string& text : lines) {
    std::size_t at = text.find(": would run ");
    if (at != std::string::npos) commands.push_back(text.substr(at + 12));
  }
  return commands;
}

// A docker whose engine holds no image: inspection says so on standard error, as docker does; the
// calls go to calls.log as the stand-in writes them (the arguments here need no quoting).
void removeImages(Sandbox& sandbox) {
  sandbox.removeTool("docker");
  sandbox.writeFile("bin/docker", R"(#!/bin/sh
bin=${0%/*}
printf '%s\n' "docker $*" >>"${bin%/*}/calls.log"
if [ "$1 $2" = "image inspect" ]; then
  echo "Error response from daemon: No such image: $3" >&2
  exit 1
fi
)");
  std::filesystem::permissions(sandbox.path("bin/docker"), std::filesystem::perms::owner_all);
}

struct RepairCase {
  std::string name;
  // Changes the finished host by hand; its rules come before the finished host's, so win.
  std::function<void(Sandbox&)> drift = [](Sandbox&) {};
  std::vector<std::string> installed = {"tmux", "vim-enhanced", "htop"};
  std::string status = finished();
  std::vector<std::string> args = {"--all"};
  int preview_exit = 3;
  int exit_status = 0;
  std::vector<std::string> commands = {};  // the repair's changing commands, in order
  std::vector<std::string> lines = {};     // among the repair's log lines
  std::string status_after = finished();
};
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class RepairTest : public ::testing::TestWithParam<RepairCase> {
 protected:
  void setUpHost(const RepairCase& c) {
    Sandbox& sandbox = host_.sandbox();
    c.drift(sandbox);
    sandbox.setInstalled(c.installed);
    sandbox.addOutputRule("dnf -q repolist --all",
                          "repo id                 repo name                      status\n"
                          "fedora                  Fedora                         enabled\n"
                          "updates-testing         Fedora - Test Updates          enabled\n"
                          "fedora-cisco-openh264   Fedora - Cisco                 disabled\n");
    sandbox.addOutputRule("systemctl is-enabled cups.service", "disabled\n");
    sandbox.addOutputRule("systemctl is-enabled bluetooth.service", "masked\n");
    sandbox.addOutputRule("systemctl is-enabled *", "enabled\n");
    sandbox.writeFile("config.yaml", kConfig);
    sandbox.writeFile("status.yaml", c.status);
  }

  ProcessResult run(std::vector<std::string> args) {
    for (const char* arg : {"--repair", "--config", "config.yaml", "--status", "status.yaml"}) {
      args.push_back(arg);
    }
    return host_.run(host_.spec(args));
  }

  HostprepRun host_;
};

TEST_P(RepairTest, PreviewThenRepair) {
  const RepairCase& c = GetParam();
  Sandbox& sandbox = host_.sandbox();
  setUpHost(c);

  std::vector<std::string> preview_args = c.args;
  preview_args.insert(preview_args.begin(), "--check");
  ProcessResult preview = run(preview_args);
  EXPECT_EQ(preview.exit_status, c.preview_exit) << preview.err;
  EXPECT_THAT(changingCalls(sandbox.calls()), IsEmpty()) << preview.err;
  EXPECT_EQ(sandbox.readFile("status.yaml"), c.status);
  const std::vector<std::string> listed = wouldRun(logMessages(preview.err));

  sandbox.writeFile("calls.log", "");
  ProcessResult repair = run(c.args);
  EXPECT_EQ(repair.exit_status, c.exit_status) << repair.err;
  const std::vector<std::string> issued = changingCalls(sandbox.calls());
  EXPECT_THAT(issued, ElementsAreArray(c.commands)) << repair.err;
  EXPECT_THAT(logMessages(repair.err), IsSupersetOf(c.lines)) << repair.err;
  EXPECT_EQ(sandbox.readFile("status.yaml"), c.status_after);
  // The preview lists what the repair issues on the same host; a failed command is still one
  // that was issued.
  EXPECT_EQ(listed, issued) << preview.err;
}

INSTANTIATE_TEST_SUITE_P(
    Drift, RepairTest,
    ::testing::Values(
        RepairCase{.name = "NoDriftAsksOnly",
                   .preview_exit = 0,
                   .lines = {"Recorded rpm_repositories.add: matches the host",
                             "Recorded rpm_packages.update: not compared with the host",
                             "Recorded docker_images.pull: matches the host"}},
        RepairCase{.name = "RepositoryDisabledByHand",
                   .drift =
                       [](Sandbox& s) {
                         s.addOutputRule("dnf -q repolist --all",
                                         "repo id           repo name     status\n"
                                         "updates-testing   Fedora Test   disabled\n");
                       },
                   .commands = {"dnf -y config-manager --set-enabled updates-testing"},
                   .lines = {"Drift in rpm_repositories.add: repository 'updates-testing' is not "
                             "enabled",
                             "Repaired rpm_repositories.add"}},
        RepairCase{.name = "RepositoryEnabledAgain",
                   .drift =
                       [](Sandbox& s) {
                         s.addOutputRule("dnf -q repolist --all",
                                         "repo id                 repo name     status\n"
                                         "updates-testing         Fedora Test   enabled\n"
                                         "fedora-cisco-openh264   Cisco         enabled\n");
                       },
                   .commands = {"dnf -y config-manager --set-disabled fedora-cisco-openh264"}},
        RepairCase{.name = "PackageRemovedByHand",
                   .installed = {"tmux", "vim-enhanced"},
                   .args = {"--all", "--reboot", "5"},
                   .commands = {"dnf -y -v install htop"},
                   .lines = {"Drift in rpm_packages.install: package 'htop' is not installed",
                             "Repaired rpm_packages.install",
                             // The host is recorded as rebooted: no second reboot, but a word.
                             "package work was repaired; a reboot may be needed"}},
        RepairCase{.name = "RemovedPackageInstalledAgain",
                   .installed = {"tmux", "vim-enhanced", "htop", "nano"},
                   .commands = {"dnf -y -v remove nano"}},
        RepairCase{.name = "OverrideTargetGone",
                   .installed = {"tmux", "htop"},
                   .commands = {"dnf -y swap vim-minimal vim-enhanced"}},
        // is-enabled exits 1 for a disabled unit: that is an answer, not a failed query.
        RepairCase{.name = "UnitDisabledByHand",
                   .drift =
                       [](Sandbox& s) {
                         s.addOutputRule("systemctl is-enabled chronyd.service", "disabled\n");
                         s.addExitRule(1, "systemctl is-enabled chronyd.service");
                       },
                   .commands = {"systemctl enable chronyd.service"},
                   .lines = {"Drift in systemd_units.enable: unit 'chronyd.service' is disabled",
                             "Recorded systemd_units.disable: matches the host"}},
        RepairCase{.name = "DisabledUnitEnabledAgain",
                   .drift =
                       [](Sandbox& s) {
                         s.addOutputRule("systemctl is-enabled cups.service", "enabled\n");
                       },
                   .commands = {"systemctl disable cups.service"}},
        RepairCase{.name = "UnitUnmasked",
                   .drift =
                       [](Sandbox& s) {
                         s.addOutputRule("systemctl is-enabled bluetooth.service", "disabled\n");
                       },
                   .commands = {"systemctl mask bluetooth.service"}},
        RepairCase{.name = "ImageRemoved",
                   .drift = removeImages,
                   .commands = {"docker pull registry.example/app:1.0"}},
        // Only the selected slots are asked about and repaired.
        RepairCase{.name = "OnlyTheSelectedSlots",
                   .drift = removeImages,
                   .installed = {"tmux", "vim-enhanced"},
                   .args = {"--images"},
                   .commands = {"docker pull registry.example/app:1.0"}},
        // The failed command takes the record back: a later run does the whole slot again.
        RepairCase{.name = "FailedRepairLeavesTheSlotFalse",
                   .drift = [](Sandbox& s) { s.addExitRule(1, "dnf -y -v install *"); },
                   .installed = {"tmux", "vim-enhanced"},
                   .exit_status = 3,
                   .commands = {"dnf -y -v install htop"},
                   .lines = {"Repair of rpm_packages.install failed: recorded as not done, so a "
                             "later run does it again",
                             reportLineOf(&StatusFlags::Install, false)},
                   .status_after = finished(false)},
        // A listing that cannot be read is no answer: nothing is done and the run is unfinished.
        RepairCase{
            .name = "CannotTell",
            .drift =
                [](Sandbox& s) {
                  s.addOutputRule("dnf -q repolist --all", "Error: cache is corrupt\n");
                },
            .exit_status = 3,
            .lines = {"Drift in rpm_repositories.add: cannot tell: dnf -q repolist --all: "
                      "unexpected line 1 in the repository list: \"Error: cache is corrupt\""}},
        // A slot not recorded yet is done as in any run, beside the repair of the others.
        RepairCase{.name = "UnrecordedSlotRunsAsAnyRun",
                   .drift = removeImages,
                   .installed = {"tmux", "vim-enhanced"},
                   .status = finished(false),
                   .preview_exit = 3,
                   .commands = {"dnf -y -v install htop", "docker pull registry.example/app:1.0"},
                   .lines = {"Repaired docker_images.pull"}}),
    [](const ::testing::TestParamInfo<RepairCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hostprep::testing
