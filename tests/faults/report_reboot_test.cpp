// The built binary hands a reboot over to a stand-in systemctl: its --json document is out on
// standard output, whole, before systemctl reboot is called, since the shutdown that systemctl
// starts may end hostprep before the call returns. The wait before the reboot is a minute at the
// least, so this test takes a little over one.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/hostprep_run.h"

namespace hostprep::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(ReportRebootTest, TheDocumentIsOutBeforeSystemctlRebootIsCalled) {
  HostprepRun host;
  host.allowStandardOutput();
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");
  sandbox.addGateRule("systemctl reboot");
  const std::vector<std::string> reboot = {"systemctl", "reboot"};
  auto rebootCalled = [&] {
    for (const auto& call : sandbox.calls()) {
      if (call == reboot) return true;
    }
    return false;
  };

  Process process(host.spec({"--install", "--reboot", "1", "--json", "--config", "config.yaml",
                             "--status", "status.yaml"}));
  ASSERT_TRUE(process.waitForStderr("Waiting 1 minutes before rebooting.\n", 60s));
  // systemctl logs its call, then waits at the gate: meanwhile, what hostprep wrote is collected.
  for (auto deadline = std::chrono::steady_clock::now() + 90s;
       !rebootCalled() && std::chrono::steady_clock::now() < deadline;) {
    process.waitForStderr("(never written)", 200ms);
  }
  ASSERT_TRUE(rebootCalled());
  process.waitForStderr("(never written)", 500ms);
  const std::string at_reboot = process.standardOutputSoFar();
  ASSERT_TRUE(sandbox.releaseGate(10s));
  ProcessResult result = host.finish(process);

  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, at_reboot) << "the whole document before the reboot, nothing after";
  EXPECT_EQ(at_reboot.find('\n'), at_reboot.size() - 1) << at_reboot;
  EXPECT_THAT(at_reboot, HasSubstr(R"("exit_status":0,"state":"rebooting")"));
  EXPECT_THAT(at_reboot, HasSubstr(R"("decision":"handed-over")"));
  EXPECT_THAT(at_reboot, HasSubstr(R"("handed_to":"systemctl")"));
  EXPECT_THAT(sandbox.readFile("status.yaml").value_or(""), HasSubstr("rebooted: true"));
}

}  // namespace
}  // namespace hostprep::testing
