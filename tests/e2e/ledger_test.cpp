// The ledger against stand-in host tools: items added to a recorded slot's list are done, and
// only they; a status file without a ledger is adopted from what the host shows; items dropped
// from the list are forgotten, never undone; and a finished host is done offline too.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hostprep_run.h"
#include "support/sandbox.h"
#include "support/written_forms.h"

namespace hostprep::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kDeployedAt[] = "2026-01-01T00:00:00Z";

struct LedgerCase {
  std::string name;
  std::string config;
  StatusFlags recorded;
  // The ledger the status file starts with; none at all for a file of an older binary.
  std::vector<LedgerEntry> ledger_before = {};
  std::vector<std::string> installed = {};
  std::vector<std::string> args = {};
  std::vector<std::string> commands = {};  // the run's changing commands, in order
  int exit_status = 0;
  std::vector<LedgerEntry> ledger_after = {};
  std::vector<std::string> lines = {};  // among the run's log lines
};
void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

class LedgerTest : public ::testing::TestWithParam<LedgerCase> {
 protected:
  ProcessResult run(std::vector<std::string> args) {
    for (const char* arg : {"--config", "config.yaml", "--status", "status.yaml"}) {
      args.push_back(arg);
    }
    return host_.run(host_.spec(args));
  }

  HostprepRun host_;
};

// The preview lists the added items' commands and says there is work; the run issues exactly
// them, keeps the flags' sections as they were and records the ledger; the run after issues
// nothing that changes the host.
TEST_P(LedgerTest, DoesOnlyWhatTheLedgerDoesNotCover) {
  const LedgerCase& c = GetParam();
  Sandbox& sandbox = host_.sandbox();
  sandbox.setInstalled(c.installed);
  sandbox.addOutputRule("dnf -q repolist --all",
                        "repo id   repo name   status\n"
                        "base      Base        enabled\n"
                        "extra     Extra       disabled\n");
  sandbox.addOutputRule("systemctl is-enabled *", "enabled\n");
  sandbox.writeFile("config.yaml", c.config);
  const std::string before = statusFileText(kDeployedAt, c.recorded, c.ledger_before);
  sandbox.writeFile("status.yaml", before);

  std::vector<std::string> preview_args = c.args;
  preview_args.insert(preview_args.begin(), "--check");
  ProcessResult preview = run(preview_args);
  EXPECT_EQ(preview.exit_status, c.commands.empty() ? 0 : 3) << preview.err;
  EXPECT_THAT(changingCalls(sandbox.calls()), IsEmpty());
  EXPECT_EQ(sandbox.readFile("status.yaml"), before) << "a preview writes nothing";

  sandbox.writeFile("calls.log", "");
  ProcessResult first = run(c.args);
  EXPECT_EQ(first.exit_status, c.exit_status) << first.err;
  EXPECT_THAT(changingCalls(sandbox.calls()), ElementsAreArray(c.commands)) << first.err;
  for (const std::string& text : c.lines) {
    EXPECT_THAT(logMessages(first.err), Contains(text)) << first.err;
  }
  EXPECT_EQ(sandbox.readFile("status.yaml"),
            statusFileText(kDeployedAt, c.recorded, c.ledger_after));
  if (c.exit_status != 0) return;

  sandbox.writeFile("calls.log", "");
  ProcessResult second = run(c.args);
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_THAT(changingCalls(sandbox.calls()), IsEmpty()) << second.err;
}

INSTANTIATE_TEST_SUITE_P(
    Items, LedgerTest,
    ::testing::Values(
        LedgerCase{.name = "AddedPackage",
                   .config = "rpm_packages:\n  install: [alpha, beta]\n",
                   .recorded = {.Install = true},
                   .ledger_before = {{"RpmPackagesInstall", {"alpha"}}},
                   .installed = {"alpha"},
                   .args = {"--install"},
                   .commands = {"dnf -y -v install beta"},
                   .ledger_after = {{"RpmPackagesInstall", {"alpha", "beta"}}},
                   .lines = {"Added to rpm_packages.install since it was recorded: beta"}},
        LedgerCase{.name = "AddedUnit",
                   .config = "systemd_units:\n  enable: [a.service, b.service]\n",
                   .recorded = {.Enable = true},
                   .ledger_before = {{"SystemdUnitsEnable", {"a.service"}}},
                   .args = {"--units"},
                   .commands = {"systemctl enable b.service"},
                   .ledger_after = {{"SystemdUnitsEnable", {"a.service", "b.service"}}}},
        LedgerCase{.name = "AddedRepository",
                   .config = "rpm_repositories:\n  add: [base, extra]\n",
                   .recorded = {.RepositoriesAdd = true},
                   .ledger_before = {{"RpmRepositoriesAdd", {"base"}}},
                   .args = {"--repo"},
                   .commands = {"dnf -y config-manager --set-enabled extra"},
                   .ledger_after = {{"RpmRepositoriesAdd", {"base", "extra"}}}},
        LedgerCase{.name = "AddedImage",
                   .config = "docker_images:\n  pull: [app:1, tool:2]\n",
                   .recorded = {.Pull = true},
                   .ledger_before = {{"DockerImagesPull", {"app:1"}}},
                   .args = {"--images"},
                   .commands = {"docker pull tool:2"},
                   .ledger_after = {{"DockerImagesPull", {"app:1", "tool:2"}}}},
        LedgerCase{.name = "AddedOverride",
                   .config = "rpm_packages:\n  override:\n    - {from: a, to: b}\n"
                             "    - {from: c, to: d}\n",
                   .recorded = {.Override = true},
                   .ledger_before = {{"RpmPackagesOverride", {}, {{"a", "b"}}}},
                   .installed = {"b"},
                   .args = {"--override"},
                   .commands = {"dnf -y swap c d"},
                   .ledger_after = {{"RpmPackagesOverride", {}, {{"a", "b"}, {"c", "d"}}}}},
        // An older binary's file: what the host shows counts as done.
        LedgerCase{.name = "OldFileEverythingInPlace",
                   .config = "rpm_packages:\n  install: [alpha, beta]\n",
                   .recorded = {.Install = true},
                   .installed = {"alpha", "beta"},
                   .args = {"--install"},
                   .commands = {},
                   .ledger_after = {{"RpmPackagesInstall", {"alpha", "beta"}}},
                   .lines = {"Recorded rpm_packages.install has no ledger yet: 2 of 2 items are "
                             "in place on the host and count as done"}},
        LedgerCase{.name = "OldFileOneItemMissing",
                   .config = "rpm_packages:\n  install: [alpha, beta]\n",
                   .recorded = {.Install = true},
                   .installed = {"alpha"},
                   .args = {"--install"},
                   .commands = {"dnf -y -v install beta"},
                   .ledger_after = {{"RpmPackagesInstall", {"alpha", "beta"}}}},
        LedgerCase{.name = "DroppedItemsAreForgottenNotUndone",
                   .config = "systemd_units:\n  enable: [a.service]\n",
                   .recorded = {.Enable = true},
                   .ledger_before = {{"SystemdUnitsEnable", {"a.service", "b.service"}}},
                   .args = {"--units"},
                   .commands = {},
                   .ledger_after = {{"SystemdUnitsEnable", {"a.service"}}},
                   .lines = {"No longer listed in systemd_units.enable, so forgotten and not "
                             "undone: b.service"}}),
    [](const ::testing::TestParamInfo<LedgerCase>& info) { return info.param.name; });

// A failed added item leaves the record as it was for the items it covered, and the run
// unfinished; the next run does the added item again.
TEST(LedgerFailureTest, AFailedAddedItemKeepsTheRecordAsItWas) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.addExitRule(1, "dnf -y -v install beta");
  sandbox.writeFile("config.yaml", "rpm_packages:\n  install: [alpha, beta]\n");
  const std::string before =
      statusFileText(kDeployedAt, {.Install = true}, {{"RpmPackagesInstall", {"alpha"}}});
  sandbox.writeFile("status.yaml", before);
  host.allowStandardOutput();
  ProcessResult result = host.run(
      host.spec({"--install", "--json", "--config", "config.yaml", "--status", "status.yaml"}));
  EXPECT_EQ(result.exit_status, 3) << result.err;
  EXPECT_EQ(sandbox.readFile("status.yaml"), before);
  const nlohmann::json doc = nlohmann::json::parse(result.out);
  const nlohmann::json* install = nullptr;
  for (const nlohmann::json& slot : doc["slots"]) {
    if (slot["status_key"] == "RpmPackagesInstall") install = &slot;
  }
  ASSERT_NE(install, nullptr);
  EXPECT_EQ((*install)["result"], "failed");
  EXPECT_EQ((*install)["recorded_after"], true);
  EXPECT_EQ((*install)["extended"], true);
  EXPECT_EQ(install->at("items").back(),
            nlohmann::json::parse(R"({"name": "beta", "result": "failed",
                                      "error": "exit status 1", "added": true})"));
}

// Under --repair a recorded slot's drifted items are done again and its added items done, and
// the report says both: the repair's result, and the slot extended.
TEST(LedgerRepairTest, RepairsTheCoveredAndDoesTheAdded) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", "rpm_packages:\n  install: [alpha, beta]\n");
  sandbox.writeFile("status.yaml", statusFileText(kDeployedAt, {.Install = true},
                                                  {{"RpmPackagesInstall", {"alpha"}}}));
  host.allowStandardOutput();
  ProcessResult result = host.run(host.spec(
      {"--install", "--repair", "--json", "--config", "config.yaml", "--status", "status.yaml"}));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(changingCalls(sandbox.calls()),
              ElementsAreArray({"dnf -y -v install alpha", "dnf -y -v install beta"}));
  EXPECT_EQ(
      sandbox.readFile("status.yaml"),
      statusFileText(kDeployedAt, {.Install = true}, {{"RpmPackagesInstall", {"alpha", "beta"}}}));
  const nlohmann::json doc = nlohmann::json::parse(result.out);
  int found = 0;
  for (const nlohmann::json& slot : doc["slots"]) {
    if (slot["status_key"] != "RpmPackagesInstall") continue;
    ++found;
    EXPECT_EQ(slot["result"], "repaired");
    EXPECT_EQ(slot["extended"], true);
    ASSERT_EQ(slot["items"].size(), 2u);
    EXPECT_EQ(slot["items"][0]["name"], "alpha");
    EXPECT_FALSE(slot["items"][0].contains("added"));
    EXPECT_EQ(slot["items"][1]["name"], "beta");
    EXPECT_EQ(slot["items"][1]["added"], true);
  }
  EXPECT_EQ(found, 1);
}

// Package work added after the reboot brings no second reboot; the run and its report say that
// one may be needed.
TEST(LedgerRebootTest, PackageWorkAddedAfterTheRebootSaysARebootMayBeNeeded) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", "rpm_packages:\n  install: [alpha, beta]\n");
  sandbox.writeFile("status.yaml", statusFileText(kDeployedAt, {.Rebooted = true, .Install = true},
                                                  {{"RpmPackagesInstall", {"alpha"}}}));
  host.allowStandardOutput();
  ProcessResult result = host.run(host.spec({"--install", "--reboot", "1", "--json", "--config",
                                             "config.yaml", "--status", "status.yaml"}));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(changingCalls(sandbox.calls()), ElementsAreArray({"dnf -y -v install beta"}));
  const std::string reason = "package work was added after the reboot; a reboot may be needed";
  EXPECT_THAT(logMessages(result.err), Contains(reason));
  const nlohmann::json doc = nlohmann::json::parse(result.out);
  EXPECT_EQ(doc["reboot"]["decision"], "already-recorded");
  EXPECT_EQ(doc["reboot"]["reason"], reason);
}

// The service's own options on a host whose configuration leaves sections out: once its work is
// recorded, an offline run is done, and it is unfinished only while something is left.
TEST(LedgerOfflineTest, AFinishedHostIsDoneOffline) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.addOutputRule("systemctl is-enabled *", "enabled\n");
  sandbox.writeFile("config.yaml",
                    "rpm_packages: {install: [htop]}\nsystemd_units: {enable: [sshd.service]}\n");
  auto run = [&](const std::string& probe, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {
        "--all",       "--reboot", "1",           "--config",
        "config.yaml", "--status", "status.yaml", "--probe-url=" + probe};
    args.insert(args.end(), more.begin(), more.end());
    return host.run(host.spec(args));
  };
  host.allowStandardOutput();
  EXPECT_EQ(run("", {"--reboot-by-caller"}).exit_status, 0);
  sandbox.newBoot();  // the caller's reboot
  EXPECT_EQ(run("", {"--reboot-by-caller"}).exit_status, 0);

  ProcessResult offline = run("http://127.0.0.1:9/", {"--json"});
  EXPECT_EQ(offline.exit_status, 0) << offline.err;
  EXPECT_EQ(nlohmann::json::parse(offline.out)["state"], "done");
  EXPECT_THAT(changingCalls(sandbox.calls()), Not(Contains("systemctl reboot")));

  // Something added that the host does not show: work left, which offline cannot do.
  sandbox.writeFile(
      "config.yaml",
      "rpm_packages: {install: [htop, jq]}\nsystemd_units: {enable: [sshd.service]}\n");
  ProcessResult left = run("http://127.0.0.1:9/", {"--json"});
  EXPECT_EQ(left.exit_status, 3) << left.err;
  EXPECT_EQ(nlohmann::json::parse(left.out)["state"], "unfinished");
}

}  // namespace
}  // namespace hostprep::testing
