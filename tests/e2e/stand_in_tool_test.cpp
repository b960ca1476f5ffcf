// The stand-in host tool itself, run as hostprep runs it: the output rules that let a test give a
// query the tool's answer, beside the exit rules that decide its status.

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace hostprep::testing {
namespace {

using namespace std::chrono_literals;

struct OutputCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> output_rules = {};  // pattern, output
  std::vector<std::pair<int, std::string>> exit_rules = {};            // status, pattern
  std::vector<std::string> installed = {};                             // what rpm -q finds
  std::vector<std::string> call;                                       // the tool and its arguments
  std::string out;
  int exit_status = 0;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Blanks in every place read could eat them, backslashes it could take as escapes, an empty line
// and a last line without newline.
const std::string kListing = "  enabled  fedora\tFedora 41\n\nback\\slash \\n\n\n last line ";

class StandInOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StandInOutputTest, PrintsTheMatchingOutputAndKeepsTheExitRules) {
  const OutputCase& c = GetParam();
  Sandbox sandbox(HOSTPREP_TEST_SOURCE_DIR "/fixtures/stand-in-tool");
  sandbox.setInstalled(c.installed);
  for (const auto& [pattern, output] : c.output_rules) sandbox.addOutputRule(pattern, output);
  for (const auto& [status, pattern] : c.exit_rules) sandbox.addExitRule(status, pattern);
  ProcessSpec spec;
  spec.program = sandbox.bin() + "/" + c.call.front();
  spec.args = c.call;
  spec.env = {"PATH=" + sandbox.bin()};
  spec.cwd = sandbox.root();

  ProcessResult result = Process(spec).finish(10s);

  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.call.front() + ": stderr\n");
  EXPECT_EQ(result.exit_status, c.exit_status);
  EXPECT_EQ(sandbox.calls(), std::vector<std::vector<std::string>>{c.call});
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StandInOutputTest,
    ::testing::Values(OutputCase{.name = "LinesAsWritten",
                                 .output_rules = {{"dnf -q repolist --all", kListing}},
                                 .call = {"dnf", "-q", "repolist", "--all"},
                                 .out = kListing},
                      OutputCase{.name = "FinalNewlineKept",
                                 .output_rules = {{"ostree remote *", "a\n\n"}},
                                 .call = {"ostree", "remote", "list"},
                                 .out = "a\n\n"},
                      OutputCase{.name = "EmptyOutput",
                                 .output_rules = {{"docker image inspect *", ""}},
                                 .call = {"docker", "image", "inspect", "app"},
                                 .out = ""},
                      OutputCase{
                          .name = "OtherCallsKeepTheUsualLine",
                          .output_rules = {{"systemctl is-enabled sshd.service", "enabled\n"}},
                          .call = {"systemctl", "is-enabled", "cups.service"},
                          .out = "systemctl: stdout\n"},
                      OutputCase{.name = "FirstMatchingRuleWins",
                                 .output_rules = {{"systemctl is-enabled cups.service", "masked\n"},
                                                  {"systemctl is-enabled *", "enabled\n"},
                                                  {"systemctl *", "static\n"}},
                                 .call = {"systemctl", "is-enabled", "cups.service"},
                                 .out = "masked\n"},
                      OutputCase{.name = "ExitRuleStillDecides",
                                 .output_rules = {{"systemctl is-enabled *", "disabled\n"}},
                                 .exit_rules = {{1, "systemctl is-enabled cups.service"}},
                                 .call = {"systemctl", "is-enabled", "cups.service"},
                                 .out = "disabled\n",
                                 .exit_status = 1},
                      OutputCase{.name = "InstalledPackageStillFound",
                                 .output_rules = {{"rpm -q *", "jq-1.7.1-1.x86_64\n"}},
                                 .installed = {"jq"},
                                 .call = {"rpm", "-q", "jq"},
                                 .out = "jq-1.7.1-1.x86_64\n"},
                      OutputCase{.name = "MissingPackageStillFails",
                                 .output_rules = {{"rpm -q *", "package htop is not installed\n"}},
                                 .installed = {"jq"},
                                 .call = {"rpm", "-q", "htop"},
                                 .out = "package htop is not installed\n",
                                 .exit_status = 1}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// A gated call waits for its release; one made where the gate is to be refused fails at once,
// so that a process that must not reach it cannot hang its test.
TEST(StandInGateTest, WaitsForTheReleaseOrRefusesAtOnce) {
  Sandbox sandbox(HOSTPREP_TEST_SOURCE_DIR "/fixtures/stand-in-tool");
  sandbox.addGateRule("dnf -y -v install *");
  ProcessSpec spec;
  spec.program = sandbox.bin() + "/dnf";
  spec.args = {"dnf", "-y", "-v", "install", "htop"};
  spec.env = {"PATH=" + sandbox.bin()};
  spec.cwd = sandbox.root();

  {
    Process waiting(spec);
    ASSERT_TRUE(waiting.waitForStderr("dnf: stderr\n", 10s));
    ASSERT_TRUE(sandbox.releaseGate(10s));
    ProcessResult released = waiting.finish(10s);
    EXPECT_FALSE(released.timed_out);
    EXPECT_EQ(released.exit_status, 0);
  }

  spec.env.push_back("STAND_IN_GATE=refuse");
  ProcessResult refused = Process(spec).finish(10s);
  EXPECT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.exit_status, 97);
  EXPECT_EQ(refused.err, "dnf: stderr\ndnf: gated call refused: dnf -y -v install htop\n");
  // A call that matches no gate goes on as ever.
  spec.args = {"dnf", "-y", "-v", "remove", "nano"};
  EXPECT_EQ(Process(spec).finish(10s).exit_status, 0);
}

}  // namespace
}  // namespace hostprep::testing
