// --reboot-when-needed on an ostree host, end to end with stand-in tools: the need is what
// `rpm-ostree status --json` says after the package work, a deployment staged (the first one
// listed, not booted) or none. The reboot's wait is minutes, so a run that goes into it is killed
// there, as the reboot would end it, once the record is written.

#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/hostprep_run.h"
#include "support/sandbox.h"
#include "support/written_forms.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 60s;
const std::string kWaiting = "Waiting 1 minutes before rebooting.";

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::string deployedAtIn(const std::string& status) {
  std::smatch match;
  if (!std::regex_search(status, match, std::regex("deployed_at: \"([^\"]*)\""))) return "";
  return match[1];
}

TEST(RebootWhenNeededTest, AnOstreeHostRebootsOnlyForAStagedDeployment) {
  struct Case {
    const char* label;
    const char* status_json;  // what `rpm-ostree status --json` answers, every time
    std::string need_line;
    bool reboots;
    // Where the deployment to boot into cannot be told, the reboot is recorded without it.
    std::vector<std::string> before_waiting = {};
  };
  const Case cases[] = {
      {"a deployment staged by the install",
       R"({"deployments": [{"booted": false, "checksum": "4f1e9c"}, )"
       R"({"booted": true, "checksum": "9ab07d"}], "transaction": null})",
       "Reboot needed: a deployment is staged (4f1e9c).", true},
      {"the first deployment is the booted one: nothing staged",
       R"({"deployments": [{"booted": true, "checksum": "9ab07d"}, )"
       R"({"booted": false, "checksum": "77c3e0"}], "transaction": null})",
       "Reboot not needed: no deployment is staged.", false},
      // An idle daemon's answer with no deployments says nothing about what boots next.
      {"no deployment listed: not known, so needed",
       R"({"deployments": [], "transaction": null})",
       "Reboot needed: whether a deployment is staged is not known: rpm-ostree status --json: "
       "the answer lists no deployments.",
       true,
       {"The deployment to boot cannot be told (rpm-ostree status --json: the answer lists no "
        "deployments); the next run confirms the reboot by its boot id alone."}},
  };
  const std::vector<std::string> header = {
      "OS variant: fcos", "Config version: 1.0", "Internet connection is active.",
      "Installing packages: 'htop'.", "All packages successfully installed."};
  const std::vector<LedgerEntry> items = {{"RpmPackagesInstall", {"htop"}},
                                          {"SystemdUnitsEnable", {"sshd.service"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostprepRun host;
    Sandbox& sandbox = host.sandbox();
    sandbox.writeFile("config.yaml",
                      "variant: fcos\nversion: 1\nrpm_packages:\n  install: [htop]\n"
                      "systemd_units:\n  enable: [sshd.service]\n");
    sandbox.addOutputRule("rpm-ostree status --json", c.status_json);
    Process process(host.spec({"--install", "--units", "--reboot", "1", "--reboot-when-needed",
                               "--config", "config.yaml", "--status", "status.yaml"}));

    if (c.reboots) {
      ASSERT_TRUE(process.waitForStderr(kWaiting + "\n", kRunTimeout));
      const std::string status = sandbox.readFile("status.yaml").value_or("");
      EXPECT_THAT(status,
                  StartsWith(statusFileText(deployedAtIn(status),
                                            {.Rebooted = true, .Install = true}, {items[0]})));
      process.signal(SIGKILL);
    }
    ProcessResult result = host.finish(process);

    const std::string status = sandbox.readFile("status.yaml").value_or("");
    const std::string deployed_at = deployedAtIn(status);
    if (c.reboots) {
      EXPECT_EQ(result.signal, SIGKILL);
      EXPECT_THAT(logMessages(result.err),
                  ElementsAreArray(
                      concat(concat(header, {c.need_line}), concat(c.before_waiting, {kWaiting}))));
      // The unit waits for the run after the reboot.
      EXPECT_THAT(changingCalls(sandbox.calls()),
                  ElementsAreArray({"rpm-ostree install --idempotent htop"}));
      continue;
    }
    const StatusFlags done = {.Install = true, .Enable = true};
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(logMessages(result.err),
                ElementsAreArray(
                    concat(concat(header, {c.need_line, "Enabling systemd unit 'sshd.service'."}),
                           reportLines(deployed_at, done))));
    EXPECT_THAT(changingCalls(sandbox.calls()),
                ElementsAreArray(
                    {"rpm-ostree install --idempotent htop", "systemctl enable sshd.service"}));
    EXPECT_EQ(status, statusFileText(deployed_at, done, items) +
                          "    reboot:\n"
                          "        needed: false\n"
                          "        reason: no deployment is staged\n");
  }
}

}  // namespace
}  // namespace hostprep::testing
