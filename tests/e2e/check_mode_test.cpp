// --check against stand-in host tools: what each kind of host is told, and that nothing but
// read-only look-ups and queries reaches the tools, no status or lock file is written, and the
// exit status says whether a run would change anything.

#include <algorithm>
#include <filesystem>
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
using ::testing::IsSupersetOf;
using ::testing::Not;

// Each list here has its entry in kItems, which statusWith records as done. Change the two
// together, or a status file would name items that the configuration does not ask for. The word
// VARIANT is a placeholder that config() fills in.
constexpr char kConfig[] = R"(variant: VARIANT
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
  enable: [sshd.service]
  disable: [cups.service]
  mask: [bluetooth.service]
docker_images:
  pull: [registry.example/app:1.0]
)";

// What each slot of kConfig lists: its ledger entry once recorded.
const std::vector<LedgerEntry> kItems = {
    {"RpmRepositoriesAdd", {"updates-testing"}},
    {"RpmRepositoriesRemove", {"fedora-cisco-openh264"}},
    {"RpmPackagesOverride", {}, {{"vim-minimal", "vim-enhanced"}}},
    {"RpmPackagesInstall", {"htop", "tmux"}},
    {"RpmPackagesUninstall", {"nano"}},
    {"SystemdUnitsEnable", {"sshd.service"}},
    {"SystemdUnitsDisable", {"cups.service"}},
    {"SystemdUnitsMask", {"bluetooth.service"}},
    {"DockerImagesPull", {"registry.example/app:1.0"}},
};

// The search is case-sensitive, so it passes over the key "variant" and finds the placeholder at
// offset 9; the 7 is the length of VARIANT. Without the placeholder, find would give npos and
// replace would throw std::out_of_range.
std::string config(const std::string& variant) {
  std::string text = kConfig;
  return text.replace(text.find("VARIANT"), 7, variant);
}

// A status file of 2026-01-01 with the package slots and the reboot recorded or not, and the
// slots after the reboot likewise.
std::string statusWith(bool packages, bool rest) {
  // The slots that a run reaches only after the reboot, as pointers to members so that one loop
  // can set all four.
  constexpr bool StatusFlags::*kAfterReboot[] = {&StatusFlags::Enable, &StatusFlags::Disable,
                                                 &StatusFlags::Mask, &StatusFlags::Pull};
  StatusFlags flags = packages ? kEverySlotDone : StatusFlags{};
  // The reboot goes with the package slots, so statusWith(true, false) is a host that has rebooted
  // and still has its units and images to do.
  flags.Rebooted = packages;
  // This has to come after the line that picks the starting flags: kEverySlotDone marks these four
  // as well, and `rest` alone decides them.
  for (bool StatusFlags::*flag : kAfterReboot) flags.*flag = rest;
  return statusFileText("2026-01-01T00:00:00Z", flags, kItems);
}

// The line on which a text appended to `text` begins.
std::string lineAfter(const std::string& text) {
  return std::to_string(std::count(text.begin(), text.end(), '\n') + 1);
}

enum class Tools { kDnf4, kDnf5, kOstree };

// One host and what its preview must say. Cases use designated initializers and name only what
// differs from the defaults, so they must keep the order in which the fields are declared here.
struct CheckCase {
  std::string name;
  Tools tools = Tools::kDnf4;
  std::string config = {};  // the configuration file's text
  // An empty text does double duty: no status file is written, and setUpHost takes the host for a
  // fresh one.
  std::string status = {};  // the status file's text; "" for none
  bool offline = false;
  bool drifted = false;  // sshd.service disabled and htop removed by hand
  // The test body appends --config and --status, so a case leaves them out.
  std::vector<std::string> args = {"--check", "--all", "--reboot", "5"};
  // As the cases expect it: 0 when a run would change nothing, 3 for pending steps or drift, 1 for
  // an error. Findings in the configuration alone leave it at 0, as in UnknownKeys.
  int exit_status = 0;
  // Whole lines, compared for equality but in no particular order.
  std::vector<std::string> lines = {};      // among the log lines
  std::vector<std::string> not_lines = {};  // never among them
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckModeTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  // The host as the tools tell it: a fresh host has nano and not the packages asked for; on
  // the others the recorded work is in place, unless the case drifted.
  void setUpHost(const CheckCase& c) {
    Sandbox& sandbox = host_.sandbox();
    if (c.status.empty()) {
      // tmux is already there although kConfig asks for it, so FreshHostDnf4 expects the install
      // command to name htop alone.
      sandbox.setInstalled({"tmux", "nano"});
    } else if (c.drifted) {
      sandbox.setInstalled({"tmux", "vim-enhanced"});
    } else {
      sandbox.setInstalled({"tmux", "vim-enhanced", "htop"});
    }
    // One table answers both the dnf 4 and the dnf 5 form of the query. fedora-cisco-openh264 is
    // listed as disabled, which counts as removed; the ostree list shows the same by leaving it
    // out.
    const std::string table =
        "repo id                 repo name                      status\n"
        "fedora                  Fedora                         enabled\n"
        "updates-testing         Fedora - Test Updates          enabled\n"
        "fedora-cisco-openh264   Fedora - Cisco                 disabled\n";
    sandbox.addOutputRule("dnf -q repolist --all", table);
    sandbox.addOutputRule("dnf repo list --all", table);
    sandbox.addOutputRule("ostree remote list", "fedora\nupdates-testing\n");
    sandbox.addOutputRule("systemctl is-enabled sshd.service",
                          c.drifted ? "disabled\n" : "enabled\n");
    sandbox.addOutputRule("systemctl is-enabled cups.service", "disabled\n");
    sandbox.addOutputRule("systemctl is-enabled bluetooth.service", "masked\n");
    // Answers for units that no rule above names, such as "a" in SecondDocuments. It also matches
    // sshd.service, whose own answer has to win for the drift to show.
    sandbox.addOutputRule("systemctl is-enabled *", "enabled\n");
    if (c.tools == Tools::kDnf5) {
      // The order matters: the copy needs dnf still in place, and the link cannot be made until
      // that name is free. The link's target is relative, so it resolves inside bin.
      std::filesystem::copy_file(sandbox.path("bin/dnf"), sandbox.path("bin/dnf5"));
      sandbox.removeTool("dnf");
      std::filesystem::create_symlink("dnf5", sandbox.path("bin/dnf"));
    }
    // The proxy is a local port meant to refuse connections, so the case does not depend on the
    // network of the machine that runs the tests.
    if (c.offline) host_.setProxy("http://127.0.0.1:" + std::to_string(refusing_.port()));
  }

  HostprepRun host_;
  // A member, so that the port stays held until the test is over.
  QuietPort refusing_{false};
};

TEST_P(CheckModeTest, PreviewsAndChangesNothing) {
  const CheckCase& c = GetParam();
  Sandbox& sandbox = host_.sandbox();
  setUpHost(c);
  sandbox.writeFile("config.yaml", c.config);
  if (!c.status.empty()) sandbox.writeFile("status.yaml", c.status);
  std::vector<std::string> args = c.args;
  for (const char* arg : {"--config", "config.yaml", "--status", "status.yaml"}) {
    args.push_back(arg);
  }

  ProcessResult result = host_.run(host_.spec(args));

  EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
  std::vector<std::string> lines = logMessages(result.err);
  EXPECT_THAT(lines, IsSupersetOf(c.lines)) << result.err;
  for (const std::string& line : c.not_lines) EXPECT_THAT(lines, Not(Contains(line)));
  for (const auto& call : sandbox.calls()) {
    EXPECT_TRUE(readOnlyCall(call)) << "changed the host: " << ::testing::PrintToString(call);
  }
  if (c.status.empty()) {
    EXPECT_FALSE(sandbox.exists("status.yaml")) << "created a status file";
  } else {
    // The text must be unchanged to the byte; a rewrite with the same meaning would fail too.
    EXPECT_EQ(sandbox.readFile("status.yaml"), c.status);
  }
  EXPECT_FALSE(sandbox.exists("status.yaml.lock"));
  // Only a preview that got to its end closes with the summary; Conflicts exits 1 before that. The
  // check for an empty log comes first because back() on an empty vector is undefined.
  if (c.exit_status == 0 || c.exit_status == 3) {
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), ::testing::StartsWith("Preview: "));
  }
}

// Shared by the finished host and the offline one: being offline adds two log lines but neither
// steps nor differences.
const std::string kNothingToDo =
    "Preview: 0 steps with work to do, 0 differences from the configuration, 0 findings in the "
    "configuration; nothing was changed.";

// The 11 steps of FreshHostDnf4 are six repository and package slots including the update, the
// reboot, three unit slots and the image pull. The two differences of DriftedHostDnf4 are htop and
// sshd.service. Pending follows the status file and not the host: HalfDoneHostDnf5 expects the
// mask as pending though systemctl already answers "masked". The update needs no configuration, so
// it is pending even for an empty file. Case names become test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Hosts, CheckModeTest,
    ::testing::Values(
        CheckCase{.name = "FreshHostDnf4",
                  .config = config("fedora"),
                  .exit_status = 3,
                  .lines = {"Pending rpm_repositories.add: would run dnf -y config-manager "
                            "--set-enabled updates-testing",
                            "Pending rpm_packages.update: would run dnf -y -v update",
                            "Pending rpm_packages.override: would run dnf -y swap vim-minimal "
                            "vim-enhanced",
                            "Pending rpm_packages.install: would run dnf -y -v install htop",
                            "Pending rpm_packages.uninstall: would run dnf -y -v remove nano",
                            "Reboot: a run would record it, wait 5 minutes and reboot; the slots "
                            "below would follow in the run after it",
                            "Pending systemd_units.enable: would run systemctl enable "
                            "sshd.service",
                            "Preview: 11 steps with work to do, 0 differences from the "
                            "configuration, 0 findings in the configuration; nothing was "
                            "changed."}},
        CheckCase{.name = "HalfDoneHostDnf5",
                  .tools = Tools::kDnf5,
                  .config = config("fedora"),
                  .status = statusWith(true, false),
                  .exit_status = 3,
                  .lines = {"Recorded rpm_repositories.add: matches the host",
                            "Recorded rpm_packages.install: matches the host",
                            "Reboot: recorded as done; a run would not reboot again",
                            "Pending systemd_units.mask: would run systemctl mask "
                            "bluetooth.service",
                            "Pending docker_images.pull: would run docker pull "
                            "registry.example/app:1.0"}},
        CheckCase{.name = "FinishedHostFcos",
                  .tools = Tools::kOstree,
                  .config = config("fcos"),
                  .status = statusWith(true, true),
                  .exit_status = 0,
                  .lines = {"Recorded rpm_repositories.add: matches the host",
                            "Recorded rpm_repositories.remove: matches the host",
                            "Recorded systemd_units.enable: matches the host",
                            "Recorded docker_images.pull: matches the host", kNothingToDo}},
        CheckCase{.name = "DriftedHostDnf4",
                  .config = config("fedora"),
                  .status = statusWith(true, true),
                  .drifted = true,
                  .exit_status = 3,
                  .lines = {"Drift in rpm_packages.install: package 'htop' is not installed",
                            "Drift in systemd_units.enable: unit 'sshd.service' is disabled",
                            "Recorded systemd_units.disable: matches the host",
                            "Preview: 0 steps with work to do, 2 differences from the "
                            "configuration, 0 findings in the configuration; nothing was "
                            "changed."}},
        CheckCase{.name = "Offline",
                  .config = config("fedora"),
                  .status = statusWith(true, true),
                  .offline = true,
                  .exit_status = 0,
                  .lines = {"No internet connection.",
                            "A run would stop here; the preview goes on.", kNothingToDo}},
        CheckCase{.name = "Conflicts",
                  .config = "systemd_units:\n  enable: [a]\n  disable: [a]\n",
                  .exit_status = 1,
                  .lines = {"Duplication conflists found. To fix them, please resolve them and "
                            "re-run the program."}},
        CheckCase{.name = "UnknownKeys",
                  .config = "rpm_packages:\n  installs: [git]\nsystemd_unit:\n  enable: [a]\n",
                  .args = {"--check", "--units"},
                  .exit_status = 0,
                  .lines = {"Configuration: the configuration is empty: no task has anything "
                            "to do",
                            "Configuration: line 2: unknown key \"installs\" in rpm_packages",
                            "Configuration: line 3: unknown section \"systemd_unit\""}},
        CheckCase{.name = "SecondDocuments",
                  .config = "systemd_units:\n  mask: [a]\n---\nsystemd_units:\n  mask: [b]\n",
                  .status = statusWith(true, true) + "---\nsystem: {rebooted: false}\n",
                  .args = {"--check", "--units"},
                  .exit_status = 3,
                  .lines = {"Configuration: line 3: a second document begins here; a run reads "
                            "only the first",
                            "Status file: line " + lineAfter(statusWith(true, true)) +
                                ": a second document begins here; a run reads only the first"}},
        CheckCase{.name = "EmptyFileWithTheServiceOptions",
                  .config = "",
                  .args = {"--check", "--all", "--reboot", "1"},
                  .exit_status = 3,
                  .lines = {"Configuration: the configuration is empty: no task has anything "
                            "to do",
                            "Pending rpm_packages.update: would run dnf -y -v update",
                            "Reboot: a run would record it, wait 1 minutes and reboot; the slots "
                            "below would follow in the run after it"}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hostprep::testing
