// The built binary with stand-in tools, each sandbox in a boot of its own (its boot id file
// bound over the kernel's): a recorded reboot is confirmed only by a run in a new boot. In the
// boot that asked, the record is taken back and the reboot asked again, three times at most; on
// an ostree host, a new boot into another deployment than the one asked for takes the package
// work back.

#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <utility>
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 60s;
const std::string kWaiting = "Waiting 1 minutes before rebooting.";

class RebootConfirmTest : public ::testing::Test {
 protected:
  Sandbox& sandbox() { return host_.sandbox(); }

  ProcessSpec spec(std::vector<std::string> args) {
    const std::vector<std::string> files = {"--config", "config.yaml", "--status", "status.yaml"};
    args.insert(args.end(), files.begin(), files.end());
    return host_.spec(args);
  }
  ProcessResult run(const std::vector<std::string>& args) {
    sandbox().writeFile("calls.log", "");
    return host_.run(spec(args));
  }
  // A run with its --json report, which the published schema must accept, parsed.
  std::pair<ProcessResult, nlohmann::json> runReporting(std::vector<std::string> args) {
    host_.allowStandardOutput();
    args.push_back("--json");
    ProcessResult result = run(args);
    const std::string path = sandbox().path("report.json");
    sandbox().writeFile("report.json", result.out);
    ProcessSpec validate;
    validate.program = "/usr/bin/python3";
    validate.args = {"python3", HOSTPREP_TEST_SOURCE_DIR "/report/validate.py",
                     HOSTPREP_TEST_SOURCE_DIR "/../docs/hostprep-report.schema.json", path};
    validate.env = {"PATH=/usr/bin:/bin"};
    validate.cwd = sandbox().root();
    ProcessResult checked = Process(validate).finish(kRunTimeout);
    EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err << result.out;
    nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
    return {std::move(result), std::move(report)};
  }
  std::string status() { return sandbox().readFile("status.yaml").value_or(""); }
  // A field of the status file's reboot record, as written (quotes dropped).
  std::string recorded(const std::string& field) {
    std::smatch match;
    const std::string text = status();
    if (!std::regex_search(text, match, std::regex(field + ": \"?([^\"\n]*)\"?\n"))) return "";
    return match[1];
  }

  HostprepRun host_;
};

// A reboot handed to the caller that never comes: each run in the same boot takes the record
// back and asks again, with no unit before it; after the third attempt the runs stop asking,
// do the units and end unfinished. A run in a new boot instead does the units and confirms.
TEST_F(RebootConfirmTest, ACallersRebootThatNeverComesIsAskedThreeTimesAtMost) {
  sandbox().writeFile(
      "config.yaml",
      "rpm_packages:\n  install: [htop]\nsystemd_units:\n  enable: [sshd.service]\n");
  const std::vector<std::string> args = {"--install", "--units", "--reboot", "1",
                                         "--reboot-by-caller"};
  const std::string boot = sandbox().bootId();
  const std::string units = "systemctl enable sshd.service";

  const auto [first, handed_over] = runReporting(args);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_THAT(changingCalls(sandbox().calls()), ElementsAre("dnf -y -v install htop"));
  EXPECT_EQ(recorded("boot_id"), boot);
  EXPECT_EQ(recorded("attempts"), "1");
  EXPECT_EQ(handed_over["reboot"]["boot_id"], boot);
  EXPECT_EQ(handed_over["reboot"]["attempt"], 1);
  EXPECT_FALSE(handed_over["reboot"].contains("confirmation"));
  std::string after_two;
  for (int attempt = 2; attempt <= 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string asked_at = recorded("asked_at");
    const auto [again, report] = runReporting(args);
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(report["reboot"]["decision"], "handed-over");
    EXPECT_EQ(report["reboot"]["attempt"], attempt);
    EXPECT_EQ(report["reboot"]["confirmation"]["state"], "not-happened");
    EXPECT_EQ(report["reboot"]["confirmation"]["attempts"], attempt - 1);
    EXPECT_THAT(logMessages(again.err),
                Contains("The reboot asked at " + asked_at + " did not happen (boot " + boot +
                         " is still running); the record is taken back, and the reboot decided "
                         "again (" +
                         std::to_string(attempt - 1) + " of 3 attempts made in this boot)."));
    EXPECT_THAT(logMessages(again.err),
                Contains("Reboot recorded; the caller reboots the system (--reboot-by-caller)."));
    EXPECT_THAT(changingCalls(sandbox().calls()), IsEmpty());
    EXPECT_EQ(recorded("attempts"), std::to_string(attempt));
    if (attempt == 2) after_two = status();
  }

  const auto [stopped, report] = runReporting(args);
  EXPECT_EQ(stopped.exit_status, 3) << stopped.err;
  EXPECT_EQ(report["state"], "unfinished");
  EXPECT_EQ(report["reboot"]["decision"], "not-happened");
  EXPECT_EQ(report["reboot"]["confirmation"], (nlohmann::json{{"state", "not-happened"},
                                                              {"asked_at", recorded("asked_at")},
                                                              {"boot_before", boot},
                                                              {"boot_after", boot},
                                                              {"attempts", 3},
                                                              {"stopped_asking", true}}));
  EXPECT_THAT(logMessages(stopped.err),
              Contains("Reboot not asked again: the reboot was asked 3 times in boot " + boot +
                       " and did not happen; it is not asked again in this boot: reboot the "
                       "host, or set rebooted: true in the status file."));
  EXPECT_THAT(changingCalls(sandbox().calls()), ElementsAre(units));
  EXPECT_THAT(status(), HasSubstr("    rebooted: false\n"));
  EXPECT_EQ(recorded("stopped_asking"), "true");
  ProcessResult still = run(args);
  EXPECT_EQ(still.exit_status, 3) << still.err;
  EXPECT_THAT(changingCalls(sandbox().calls()), IsEmpty());

  // Had the caller rebooted after the second attempt, the next run would go on and confirm.
  sandbox().writeFile("status.yaml", after_two);
  const std::string asked_at = recorded("asked_at");
  sandbox().newBoot();
  ProcessResult confirmed = run(args);
  EXPECT_EQ(confirmed.exit_status, 0) << confirmed.err;
  EXPECT_THAT(logMessages(confirmed.err),
              Contains("Reboot confirmed: boot " + boot + " → " + sandbox().bootId() +
                       ", asked at " + asked_at + "."));
  EXPECT_THAT(changingCalls(sandbox().calls()), ElementsAre(units));
  EXPECT_EQ(recorded("confirmed_in"), sandbox().bootId());
  EXPECT_THAT(status(), HasSubstr("    rebooted: true\n"));
}

// A SIGKILL (or a power loss) in the wait leaves the reboot recorded, but it never came: the run
// after it, in the same boot, runs no unit and goes into the reboot again. The stand-in's
// `systemctl reboot` starts a new boot, whose run does the units.
TEST_F(RebootConfirmTest, AKillInTheWaitIsNoReboot) {
  sandbox().writeFile(
      "config.yaml",
      "rpm_packages:\n  install: [htop]\nsystemd_units:\n  enable: [sshd.service]\n");
  const std::vector<std::string> args = {"--install", "--units", "--reboot", "1"};
  {
    Process killed(spec(args));
    ASSERT_TRUE(killed.waitForStderr(kWaiting + "\n", kRunTimeout));
    killed.signal(SIGKILL);
    EXPECT_EQ(host_.finish(killed).signal, SIGKILL);
  }
  EXPECT_THAT(status(), HasSubstr("    rebooted: true\n"));

  sandbox().writeFile("calls.log", "");
  Process next(spec(args));
  ASSERT_TRUE(next.waitForStderr(kWaiting + "\n", kRunTimeout));
  next.signal(SIGKILL);
  ProcessResult again = host_.finish(next);
  EXPECT_THAT(logMessages(again.err),
              Contains(HasSubstr("did not happen (boot " + sandbox().bootId() +
                                 " is still running); the record is taken back")));
  EXPECT_THAT(changingCalls(sandbox().calls()), IsEmpty()) << "no unit, and no reboot yet";
  EXPECT_EQ(recorded("attempts"), "2");
}

// On an ostree host the reboot is asked into the staged deployment. A new boot that comes up in
// another one (the old deployment, after a failed finalization) takes the package work back with
// its ledger entry, runs nothing, and ends unfinished; the run after it does the work again.
TEST_F(RebootConfirmTest, AnOstreeHostThatBootsAnotherDeploymentTakesThePackageWorkBack) {
  sandbox().writeFile("config.yaml",
                      "variant: fcos\nversion: 1\nrpm_packages:\n  install: [htop]\n"
                      "systemd_units:\n  enable: [sshd.service]\n");
  sandbox().addOutputRule("rpm-ostree status --json",
                          R"({"deployments": [{"booted": false, "checksum": "4f1e9c"}, )"
                          R"({"booted": true, "checksum": "9ab07d"}]})");
  const std::vector<std::string> args = {"--install", "--units", "--reboot", "1",
                                         "--reboot-by-caller"};
  const std::string asked_in = sandbox().bootId();
  ProcessResult first = run(args);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(recorded("deployment"), "4f1e9c");
  const std::string asked_at = recorded("asked_at");

  // The caller's reboot came back into the old deployment; the staged one is gone.
  sandbox().newBoot();
  sandbox().writeFile("output-1", R"({"deployments": [{"booted": true, "checksum": "9ab07d"}]})");
  const auto [wrong, report] = runReporting(args);
  EXPECT_EQ(wrong.exit_status, 3) << wrong.err;
  EXPECT_EQ(report["reboot"]["decision"], "not-happened");
  EXPECT_EQ(report["reboot"]["confirmation"]["state"], "wrong-deployment");
  EXPECT_EQ(report["reboot"]["confirmation"]["taken_back"], "rpm_packages.install");
  EXPECT_EQ(report["reboot"]["confirmation"]["booted_deployment"], "9ab07d");
  EXPECT_THAT(logMessages(wrong.err),
              Contains("Reboot into the wrong deployment: deployment 9ab07d booted instead of "
                       "4f1e9c (boot " +
                       asked_in + " → " + sandbox().bootId() + ", asked at " + asked_at +
                       "); the package work (rpm_packages.install) is taken back, and a later "
                       "run does it again."));
  EXPECT_THAT(changingCalls(sandbox().calls()), IsEmpty());
  EXPECT_EQ(status(), statusFileText(recorded("deployed_at"), {}));

  sandbox().writeFile("output-1", R"({"deployments": [{"booted": false, "checksum": "7c2d10"}, )"
                                  R"({"booted": true, "checksum": "9ab07d"}]})");
  ProcessResult redone = run(args);
  EXPECT_EQ(redone.exit_status, 0) << redone.err;
  EXPECT_THAT(changingCalls(sandbox().calls()),
              ElementsAre("rpm-ostree install --idempotent htop"));
  EXPECT_EQ(recorded("deployment"), "7c2d10");
  EXPECT_EQ(recorded("attempts"), "1");
}

}  // namespace
}  // namespace hostprep::testing
