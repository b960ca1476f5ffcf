// A package manager that another program's transaction holds, on a Fedora CoreOS host of stand-in
// tools: rpm-ostree's status names the transaction, the run waits for it within --lock-wait,
// and then fails the package work without running it, goes on with the rest and ends unfinished;
// once the transaction is over the next run does the work.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hostprep_run.h"
#include "support/sandbox.h"

namespace hostprep::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One package and one unit, so a run has a slot that the held package manager blocks and another
// that it does not. With variant fcos the package work goes through rpm-ostree.
constexpr char kConfig[] = R"(variant: fcos
version: 1
rpm_packages:
  install: [htop]
systemd_units:
  enable: [sshd.service]
)";

// Finds a slot of the report by its status key, or gives null when none has it. The pointer leads
// into the document passed in, so that document must outlive it.
const Json* slotOf(const Json& document, const std::string& status_key) {
  for (const Json& slot : document["slots"]) {
    if (slot["status_key"] == status_key) return &slot;
  }
  return nullptr;
}

// The whole argument list, since recorded calls are compared as lists of arguments. The same value
// proves the command absent while the transaction is held and present once it is over.
const std::vector<std::string> kInstall = {"rpm-ostree", "install", "--idempotent", "htop"};

TEST(PackageLockEndToEndTest, ATransactionInRpmOstreesStatusIsWaitedForWithinTheBound) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  host.allowStandardOutput();
  sandbox.writeFile("config.yaml", kConfig);
  // Only the first element of the transaction array, "install", turns up in the messages and the
  // error expected below.
  sandbox.addOutputRule("rpm-ostree status --json",
                        R"({"deployments": [], "transaction": ["install", ":1.42", "/org/x"]})");
  const std::vector<std::string> args = {"--install",   "--units",  "--lock-wait",
                                         "2",           "--json",   "--config",
                                         "config.yaml", "--status", "status.yaml"};

  // The lower bound shows that the run used up its two seconds of --lock-wait; the upper one
  // leaves room for the run's other work and still catches a wait without end.
  const auto started = std::chrono::steady_clock::now();
  ProcessResult busy = host.run(host.spec(args));
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(busy.exit_status, 3) << busy.err;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 10s);
  std::vector<std::string> log = logMessages(busy.err);
  EXPECT_THAT(log, Contains("Waiting for the package manager: rpm-ostree transaction install "
                            "holds it; 0 s of 2."));
  EXPECT_THAT(log, Contains("Gave up waiting for the package manager after 2 s: rpm-ostree "
                            "transaction install holds it."));
  EXPECT_THAT(log, Contains("Error installing packages: htop"));
  EXPECT_THAT(sandbox.calls(), Not(Contains(kInstall)));
  EXPECT_THAT(sandbox.calls(),
              Contains(std::vector<std::string>{"systemctl", "enable", "sshd.service"}))
      << "the run goes on after the failed slot";
  // With exceptions off, output that is not JSON fails the assertion below, which prints it,
  // instead of throwing out of the test.
  Json report = Json::parse(busy.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << busy.out;
  EXPECT_EQ(report["state"], "unfinished");
  const Json* install = slotOf(report, "RpmPackagesInstall");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->at("result"), "failed");
  EXPECT_EQ(install->at("recorded_after"), false);
  // The report lists the command with its error although it never ran, as the recorded calls above
  // show.
  EXPECT_EQ(install->at("commands"), Json::parse(R"([{
      "argv": ["rpm-ostree", "install", "--idempotent", "htop"], "result": "failed",
      "error": "package manager busy: rpm-ostree transaction install"}])"));
  EXPECT_EQ(slotOf(report, "SystemdUnitsEnable")->at("result"), "done");

  // The transaction over, the next run installs and records.
  sandbox.writeFile("rules", "");
  // The rules are emptied first so that the earlier answer, with its transaction, is gone; a null
  // transaction means that nothing holds the package manager.
  sandbox.addOutputRule("rpm-ostree status --json", R"({"deployments": [], "transaction": null})");
  ProcessResult free = host.run(host.spec(args));
  EXPECT_EQ(free.exit_status, 0) << free.err;
  // The call log is not cleared between the two runs, but the install was absent after the first,
  // so this one comes from the second.
  EXPECT_THAT(sandbox.calls(), Contains(kInstall));
  Json after = Json::parse(free.out, nullptr, false);
  ASSERT_TRUE(after.is_object()) << free.out;
  EXPECT_EQ(slotOf(after, "RpmPackagesInstall")->at("result"), "done");
  // The unfinished first run still recorded the unit in status.yaml, so only the package work was
  // left.
  EXPECT_EQ(slotOf(after, "SystemdUnitsEnable")->at("result"), "already-recorded");
}

// --check never waits: it names the transaction it sees and plans the command all the same.
TEST(PackageLockEndToEndTest, APreviewNamesTheTransactionAndDoesNotWait) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", kConfig);
  sandbox.addOutputRule("rpm-ostree status --json",
                        R"({"deployments": [], "transaction": ["upgrade", ":1.7", "/org/x"]})");

  const auto started = std::chrono::steady_clock::now();
  ProcessResult preview = host.run(
      host.spec({"--check", "--install", "--config", "config.yaml", "--status", "status.yaml"}));

  // No --lock-wait is given, so the wait named below is 600 s; ending within 5 s shows that none
  // of it was spent.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(preview.exit_status, 3) << preview.err;
  std::vector<std::string> log = logMessages(preview.err);
  EXPECT_THAT(log, Contains("The package manager is busy: rpm-ostree transaction upgrade holds "
                            "it; a run would wait up to 600 s in all."));
  EXPECT_THAT(log, Contains("Pending rpm_packages.install: would run rpm-ostree install "
                            "--idempotent htop"));
  // The exact list in order: two queries and no install. The configured unit brings no call
  // because --units is not given.
  EXPECT_THAT(sandbox.calls(),
              ElementsAre(std::vector<std::string>{"rpm", "-q", "htop"},
                          std::vector<std::string>{"rpm-ostree", "status", "--json"}));
}

}  // namespace
}  // namespace hostprep::testing
