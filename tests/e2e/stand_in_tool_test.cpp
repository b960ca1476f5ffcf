// The stand-in host tool itself, run as hostprep runs it: the output rules that let a test give a
// query the tool's answer, beside the exit rules that decide its status; and the sandbox's boot,
// which its runs see as the kernel's boot id and which a stand-in reboot renews.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/hostprep_run.h"
#include "support/sandbox.h"

namespace hostprep::testing {
namespace {

using namespace std::chrono_literals;

struct OutputCase {
  std::string name;
  // A pattern covers the whole call, tool name included, with its words joined by single blanks:
  // {"ostree", "remote", "list"} is matched by "ostree remote *".
  std::vector<std::pair<std::string, std::string>> output_rules = {};  // pattern, output
  std::vector<std::pair<int, std::string>> exit_rules = {};            // status, pattern
  std::vector<std::string> installed = {};                             // what rpm -q finds
  // Must not be empty: the test takes front() as the tool's file name and as the prefix of the
  // expected stderr line.
  std::vector<std::string> call;                                       // the tool and its arguments
  std::string out;
  int exit_status = 0;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OutputCase; a failure then shows the case name instead of a dump of the object.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Blanks in every place read could eat them, backslashes it could take as escapes, an empty line
// and a last line without newline.
const std::string kListing = "  enabled  fedora\tFedora 41\n\nback\\slash \\n\n\n last line ";

class StandInOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StandInOutputTest, PrintsTheMatchingOutputAndKeepsTheExitRules) {
  const OutputCase& c = GetParam();
  Sandbox sandbox(HOSTPREP_TEST_SOURCE_DIR "/fixtures/stand-in-tool");
  sandbox.setInstalled(c.installed);
  // Added in the order of the case, which matters: three patterns match "systemctl is-enabled
  // cups.service" in FirstMatchingRuleWins, and the first one's "masked" is printed.
  for (const auto& [pattern, output] : c.output_rules) sandbox.addOutputRule(pattern, output);
  for (const auto& [status, pattern] : c.exit_rules) sandbox.addExitRule(status, pattern);
  ProcessSpec spec;
  spec.program = sandbox.bin() + "/" + c.call.front();
  // The arguments include argv[0], so the whole call is passed on, not just what follows the
  // tool's name.
  spec.args = c.call;
  spec.env = {"PATH=" + sandbox.bin()};
  spec.cwd = sandbox.root();

  ProcessResult result = Process(spec).finish(10s);

  EXPECT_EQ(result.out, c.out);
  // Expected in every case, so an output rule must leave stderr as it was.
  EXPECT_EQ(result.err, c.call.front() + ": stderr\n");
  // MissingPackageStillFails has no exit rule: htop is absent from the installed list, and that
  // alone gives 1.
  EXPECT_EQ(result.exit_status, c.exit_status);
  // A list of exactly one call, so a second entry or an argument split at a blank fails here.
  EXPECT_EQ(sandbox.calls(), std::vector<std::vector<std::string>>{c.call});
}

// The case names become test names, so they must be unique and free of blanks and punctuation.
// EmptyOutput shows that a rule with empty output still counts as a match: stdout stays empty
// instead of falling back to "docker: stdout".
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

constexpr char kKernelBootId[] = "/proc/sys/kernel/random/boot_id";
constexpr uid_t kNobody = 65534;

// What a program started for the sandbox's run reads as the kernel's boot id.
std::string bootIdSeenBy(HostprepRun& host) {
  ProcessSpec spec = host.spec({});
  spec.program = "/bin/cat";
  spec.args = {"cat", kKernelBootId};
  ProcessResult result = Process(spec).finish(10s);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

// The stand-in `systemctl reboot`, started as a run of hostprep starts it (in the run's boot),
// as `uid` when given; its exit status.
int standInReboot(HostprepRun& host, std::optional<uid_t> uid = std::nullopt) {
  ProcessSpec spec = host.spec({});
  spec.program = host.sandbox().bin() + "/systemctl";
  spec.args = {"systemctl", "reboot"};
  spec.uid = uid;
  spec.gid = uid;
  return Process(spec).finish(10s).exit_status;
}

struct BootStep {
  std::string name;
  // Changes the sandbox's boot (or not), as a test's step would.
  void (*step)(HostprepRun& host);
  bool new_boot;
  bool needs_root = false;  // the step runs as another user
};
void PrintTo(const BootStep& c, std::ostream* os) { *os << c.name; }

class SandboxBootTest : public ::testing::TestWithParam<BootStep> {};

// A run sees the sandbox's boot and never the machine's; a reboot that happened gives the next
// run a new one, and one that failed does not. The machine's own id stays as it was: the bind
// never reached the test's namespace.
TEST_P(SandboxBootTest, TheNextRunSeesANewBootOnlyAfterARebootThatHappened) {
  const BootStep& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root: the step runs as another user";
  const std::string machine = readFile(kKernelBootId);
  ASSERT_THAT(machine, ::testing::MatchesRegex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\n"));
  HostprepRun host;
  const std::string before = bootIdSeenBy(host);
  EXPECT_EQ(before, host.sandbox().bootId() + "\n");
  EXPECT_NE(before, machine);
  EXPECT_THAT(before, ::testing::MatchesRegex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\n"));

  c.step(host);

  const std::string after = bootIdSeenBy(host);
  EXPECT_EQ(after, host.sandbox().bootId() + "\n");
  EXPECT_THAT(after, ::testing::MatchesRegex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\n"));
  if (c.new_boot) {
    EXPECT_NE(after, before);
  } else {
    EXPECT_EQ(after, before);
  }
  EXPECT_NE(after, machine);
  EXPECT_EQ(readFile(kKernelBootId), machine);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SandboxBootTest,
    ::testing::Values(
        BootStep{.name = "StandInReboot",
                 .step = [](HostprepRun& host) { EXPECT_EQ(standInReboot(host), 0); },
                 .new_boot = true},
        // chownTree's case: the stand-in runs as a user of its own and still starts the boot.
        BootStep{.name = "StandInRebootUnprivileged",
                 .step =
                     [](HostprepRun& host) {
                       host.sandbox().chownTree(kNobody, kNobody);
                       EXPECT_EQ(standInReboot(host, kNobody), 0);
                     },
                 .new_boot = true,
                 .needs_root = true},
        BootStep{.name = "RebootFailedByAnExitRule",
                 .step =
                     [](HostprepRun& host) {
                       host.sandbox().addExitRule(1, "systemctl reboot");
                       EXPECT_EQ(standInReboot(host), 1);
                     },
                 .new_boot = false},
        BootStep{.name = "OtherSystemctlCall",
                 .step =
                     [](HostprepRun& host) {
                       ProcessSpec spec = host.spec({});
                       spec.program = host.sandbox().bin() + "/systemctl";
                       spec.args = {"systemctl", "--dry-run", "reboot"};
                       EXPECT_EQ(Process(spec).finish(10s).exit_status, 0);
                     },
                 .new_boot = false},
        BootStep{.name = "CallersReboot",
                 .step = [](HostprepRun& host) { host.sandbox().newBoot(); },
                 .new_boot = true}),
    [](const ::testing::TestParamInfo<BootStep>& info) { return info.param.name; });

// A process still going on when its boot is renewed sees the new id: the file is written in
// place, under the bind, not replaced beside it, so a bed whose one namespace spans several runs
// (a script of runs) sees each new boot.
TEST(SandboxBootTest, ARunningProcessSeesTheBootWrittenInPlace) {
  HostprepRun host;
  ProcessSpec spec = host.spec({});
  spec.program = "/bin/sh";
  spec.args = {"sh", "-c", "cat \"$0\"; echo ready >&2; read -r _ <gate; cat \"$0\"",
               kKernelBootId};
  spec.env.front() = "PATH=/usr/bin:/bin";
  ASSERT_EQ(::mkfifo(host.sandbox().path("gate").c_str(), 0600), 0);
  Process process(spec);
  const std::string before = host.sandbox().bootId();
  ASSERT_TRUE(process.waitForStderr("ready\n", 10s));
  host.sandbox().newBoot();
  ASSERT_TRUE(host.sandbox().releaseGate(10s));
  ProcessResult result = process.finish(10s);

  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, before + "\n" + host.sandbox().bootId() + "\n");
}

// A run whose boot cannot be bound does not start: it would see the machine's boot id.
TEST(SandboxBootTest, AFailedBindKeepsTheProgramFromRunning) {
  HostprepRun host;
  ProcessSpec spec = host.spec({});
  spec.program = "/bin/cat";
  spec.args = {"cat", kKernelBootId};
  spec.boot_id_file = host.sandbox().path("no-such-file");
  ProcessResult result = host.run(spec);

  EXPECT_EQ(result.exit_status, 127);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "sandbox process: binding the boot id failed: ENOENT\n");
}

}  // namespace
}  // namespace hostprep::testing
