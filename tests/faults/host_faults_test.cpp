// The built binary under faults of its host: full or read-only file systems in a private mount
// namespace of the test's own, host tools that die or cannot run, files it may not read, and
// status paths that are not plain files.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/status.h"
#include "faults/status_form.h"
#include "support/hostprep_run.h"

namespace hostprep::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr uid_t kNobody = 65534;

constexpr char kRepoConfig[] = "rpm_repositories:\n  add: [updates-testing]\n";

// A status file that an earlier run wrote: created, one task recorded.
std::string earlierStatus() {
  ConfigInit record;
  record.System.DeployedAt = "2026-12-15T13:00:00Z";
  record.RpmPackages.Update = true;
  return encodeConfigInit(record);
}

struct MountCase {
  std::string name;
  // Shell commands run as root inside the private mount namespace, with $1 the sandbox and
  // $1/state/status.yaml already holding the earlier status file.
  std::string prepare;
  std::string error;  // what follows "Error updating YAML file: " (STATUS: the status path)
};
void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }

class StatusOnAFaultyMountTest : public ::testing::TestWithParam<MountCase> {};

// The run records the repository task, and that write fails. Everything happens inside
// `unshare -m` with private propagation, so the mounts vanish with the namespace; what the test
// looks at afterwards is copied out of it first.
TEST_P(StatusOnAFaultyMountTest, EndsWithTheWriteErrorAndKeepsThePreviousFile) {
  const MountCase& c = GetParam();
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", kRepoConfig);
  ASSERT_EQ(::mkdir(sandbox.path("state").c_str(), 0755), 0);
  const std::string status_path = sandbox.path("state/status.yaml");

  std::string script =
      "set -e\n"
      "cp \"$1/earlier.yaml\" \"$1/state/status.yaml\"\n" +
      c.prepare +
      "set +e\n"
      "PATH=\"$3\" \"$2\" --repo --config \"$1/config.yaml\" --status \"$1/state/status.yaml\"\n"
      "status=$?\n"
      "cp \"$1/state/status.yaml\" \"$1/after.yaml\"\n"
      "ls -A \"$1/state\" >\"$1/after.list\"\n"
      "exit $status\n";
  sandbox.writeFile("earlier.yaml", earlierStatus());
  sandbox.writeFile("script.sh", script);

  // The script's own commands need the system's tools; hostprep gets the sandbox's PATH.
  ProcessSpec spec = host.spec({});
  spec.program = "/usr/bin/unshare";
  spec.args = {"unshare",      "-m",          "--propagation",
               "private",      "/bin/sh",     sandbox.path("script.sh"),
               sandbox.root(), host.binary(), sandbox.bin()};
  spec.env.front() = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  ProcessResult result = host.run(spec);

  std::string expected = c.error;
  expected.replace(expected.find("STATUS"), 6, status_path);
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_THAT(logMessages(result.err),
              ElementsAre("OS variant: ", "Config version: 0.0", "Internet connection is active.",
                          "Repository 'updates-testing' is not enabled, enabling...",
                          "Repository 'updates-testing' enabled!",
                          "Error updating YAML file: " + expected));
  EXPECT_EQ(sandbox.readFile("after.yaml"), earlierStatus());
  EXPECT_TRUE(decodeConfigInit(sandbox.readFile("after.yaml").value_or("")).ok());
  // No temporary file is left beside the status file.
  std::string listing = sandbox.readFile("after.list").value_or("");
  EXPECT_EQ(listing.find(".status.yaml.tmp"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, StatusOnAFaultyMountTest,
    ::testing::Values(
        // A few pages of tmpfs, filled up after the status file is in place: the temporary
        // file can be created but not written.
        MountCase{"FullDisk",
                  "mount -t tmpfs -o size=16k tmpfs \"$1/state\"\n"
                  "cp \"$1/earlier.yaml\" \"$1/state/status.yaml\"\n"
                  "dd if=/dev/zero of=\"$1/state/fill\" bs=1024 2>/dev/null || true\n",
                  "error writing YAML file: write STATUS: no space left on device"},
        MountCase{"ReadOnlyBindMount",
                  "mount --bind \"$1/state\" \"$1/state\"\n"
                  "mount -o remount,bind,ro \"$1/state\"\n",
                  "error creating YAML file: open STATUS: read-only file system"}),
    [](const ::testing::TestParamInfo<MountCase>& info) { return info.param.name; });

struct ToolCase {
  std::string name;
  std::string script;  // the stand-in for docker
  std::string error;   // what follows "Error pulling Docker image: "
  mode_t mode = 0755;
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class FaultyToolTest : public ::testing::TestWithParam<ToolCase> {};

// A failing image pull is logged and the run goes on to its report; the task is not recorded,
// and the exit status says the job is unfinished.
TEST_P(FaultyToolTest, IsLoggedAndTheRunGoesOn) {
  const ToolCase& c = GetParam();
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml",
                    "docker_images:\n  pull: [registry.example/app:1.0]\n"
                    "systemd_units:\n  mask: [bluetooth.service]\n");
  sandbox.writeFile("bin/docker", c.script);
  ASSERT_EQ(::chmod(sandbox.path("bin/docker").c_str(), c.mode), 0);

  ProcessResult result = host.run(
      host.spec({"--images", "--units", "--verbose", "--config", "config.yaml", "--status", "s"}));

  EXPECT_EQ(result.exit_status, 3) << result.err;  // reached "Done!" with the pull unfinished
  std::vector<StderrLine> lines = splitStderr(result.err);
  std::string error = c.error;
  if (size_t bin = error.find("BIN"); bin != std::string::npos) {
    error.replace(bin, 3, sandbox.bin());
  }
  EXPECT_THAT(lines, Contains(StderrLine{true, "Error pulling Docker image: " + error}));
  EXPECT_THAT(lines, Contains(StderrLine{true, "- Systemd units masked: true"}));
  EXPECT_THAT(lines, Contains(StderrLine{true, "- Docker images pulled: false"}));
  EXPECT_EQ(lines.back(), (StderrLine{true, "Done!"}));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, FaultyToolTest,
    ::testing::Values(ToolCase{"KilledBySignal", "#!/bin/sh\nkill -KILL $$\n", "signal: killed"},
                      // Closes its output at once and exits later with a failure: nothing waits for
                      // the output, and the failure is still seen.
                      ToolCase{"ClosesItsOutputEarly",
                               "#!/bin/sh\nexec >&- 2>&-\nsleep 0.2\nexit 3\n", "exit status 3"},
                      ToolCase{"NotExecutable", "#!/bin/sh\nexit 0\n",
                               "exec: \"docker\": executable file not found in $PATH", 0644},
                      ToolCase{"NotAProgram",
                               "\x7f"
                               "ELF but not really\n",
                               "fork/exec BIN/docker: exec format error"}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

TEST(UnreadableConfigTest, EndsTheRunBeforeTheStatusFileIsCreated) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  host.useCopyOfBinary();
  sandbox.writeFile("config.yaml", kRepoConfig);
  sandbox.chownTree(kNobody, kNobody);
  ASSERT_EQ(::chown(sandbox.path("config.yaml").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(sandbox.path("config.yaml").c_str(), 0600), 0);

  ProcessSpec spec = host.spec({"--all", "--config", "config.yaml", "--status", "status.yaml"});
  spec.uid = kNobody;
  spec.gid = kNobody;
  ProcessResult result = host.run(spec);

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(logMessages(result.err),
              ElementsAre("Error reading config: open " + sandbox.path("config.yaml") +
                          ": permission denied"));
  EXPECT_FALSE(sandbox.exists("status.yaml"));
  EXPECT_TRUE(sandbox.calls().empty());
}

TEST(StatusPathTest, DirectoryIsReportedAndLeftAlone) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", kRepoConfig);
  ASSERT_EQ(::mkdir(sandbox.path("status.yaml").c_str(), 0755), 0);

  ProcessResult result =
      host.run(host.spec({"--repo", "--config", "config.yaml", "--status", "status.yaml"}));

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(logMessages(result.err),
              ElementsAre("Error reading status file: read " + sandbox.path("status.yaml") +
                          ": is a directory"));
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.path("status.yaml")));
  EXPECT_TRUE(sandbox.calls().empty());
}

// Both a link to an existing file and a dangling one: the link stays and its target is written.
TEST(StatusPathTest, SymbolicLinkIsWrittenThrough) {
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "existing target" : "dangling link");
    HostprepRun host;
    Sandbox& sandbox = host.sandbox();
    sandbox.writeFile("config.yaml", kRepoConfig);
    ASSERT_EQ(::mkdir(sandbox.path("state").c_str(), 0755), 0);
    if (target_exists) sandbox.writeFile("state/real.yaml", earlierStatus());
    std::filesystem::create_symlink("state/real.yaml", sandbox.path("status.yaml"));

    ProcessResult result =
        host.run(host.spec({"--repo", "--config", "config.yaml", "--status", "status.yaml"}));

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(sandbox.path("status.yaml")));
    std::string written = sandbox.readFile("state/real.yaml").value_or("");
    Result<ConfigInit> record = decodeConfigInit(written);
    ASSERT_TRUE(record.ok()) << written;
    EXPECT_TRUE(isWrittenStatusForm(written)) << written;
    EXPECT_TRUE(record->RpmRepositories.Add);
    EXPECT_EQ(record->RpmPackages.Update, target_exists);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.path("state")),
                            std::filesystem::directory_iterator()),
              1)
        << "nothing but the target is left in its directory";
  }
}

}  // namespace
}  // namespace hostprep::testing
