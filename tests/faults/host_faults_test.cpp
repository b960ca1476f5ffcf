// The built binary under faults of its host: full or read-only file systems in a private mount
// namespace of the test's own, host tools that die or cannot run, files it may not read, and
// status paths that are not plain files.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/status.h"
#include "faults/status_form.h"
#include "support/hostprep_run.h"
#include "support/written_forms.h"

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

// The run would record the repository task, and that write would fail: the run finds out before
// it enables the repository, and ends with the write's error, changing nothing; its preview says
// the same. Everything happens inside `unshare -m` with private propagation, so the mounts vanish
// with the namespace (the immutable file with its tmpfs); what the test looks at afterwards is
// copied out of it first.
TEST_P(StatusOnAFaultyMountTest, EndsBeforeAnyCommandAndKeepsThePreviousFile) {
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
      "for mode in check run; do\n"
      "  flag=; [ $mode = check ] && flag=--check\n"
      "  PATH=\"$3\" \"$2\" --repo $flag --config \"$1/config.yaml\" "
      "--status \"$1/state/status.yaml\" 2>\"$1/$mode.err\"\n"
      "  echo $? >\"$1/$mode.rc\"\n"
      "  ls -A \"$1/state\" >\"$1/$mode.list\"\n"
      "done\n"
      "cp \"$1/state/status.yaml\" \"$1/after.yaml\"\n";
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
  if (result.exit_status == 77) GTEST_SKIP() << "cannot prepare the mount: " << result.err;
  ASSERT_EQ(result.exit_status, 0) << result.err;

  std::string expected = c.error;
  expected.replace(expected.find("STATUS"), 6, status_path);
  const std::string line = "Error updating YAML file: " + expected;
  for (const std::string mode : {"check", "run"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(sandbox.readFile(mode + ".rc"), "1\n");
    std::vector<std::string> lines = logMessages(sandbox.readFile(mode + ".err").value_or(""));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), line);
    // No temporary file is left beside the status file.
    std::string listing = sandbox.readFile(mode + ".list").value_or("");
    EXPECT_EQ(listing.find(".status.yaml.tmp"), std::string::npos) << listing;
  }
  EXPECT_THAT(
      logMessages(sandbox.readFile("run.err").value_or("")),
      ElementsAre("OS variant: ", "Config version: 0.0", "Internet connection is active.", line));
  EXPECT_TRUE(sandbox.calls().empty());
  EXPECT_EQ(sandbox.readFile("after.yaml"), earlierStatus());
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
                  "error creating YAML file: open STATUS: read-only file system"},
        // The temporary file beside it can be made, written and renamed; only opening the file
        // itself for writing shows that the rename would fail.
        MountCase{"ImmutableFile",
                  "mount -t tmpfs -o size=1m tmpfs \"$1/state\"\n"
                  "cp \"$1/earlier.yaml\" \"$1/state/status.yaml\"\n"
                  "chattr +i \"$1/state/status.yaml\" || exit 77\n",
                  "error creating YAML file: open STATUS: operation not permitted"}),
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
  EXPECT_THAT(lines, Contains(StderrLine{true, reportLineOf(&StatusFlags::Mask, true)}));
  EXPECT_THAT(lines, Contains(StderrLine{true, reportLineOf(&StatusFlags::Pull, false)}));
  EXPECT_EQ(lines.back(), (StderrLine{true, std::string(kReportLastLine)}));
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
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("state"))) {
      left.push_back(entry.path().filename());
    }
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("real.yaml", "real.yaml.lock"))
        << "the target and its lock, nothing else, in its directory";
  }
}

// Every file below the sandbox, as paths relative to it, for "nothing was created".
std::vector<std::string> treeOf(const Sandbox& sandbox) {
  std::vector<std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.root())) {
    tree.push_back(std::filesystem::relative(entry.path(), sandbox.root()));
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

struct UnusablePathCase {
  std::string name;
  std::string prepare;  // shell commands run in the sandbox as root before the run
  std::string config;   // the paths given, relative to the sandbox
  std::string status;
  bool unprivileged = false;
  std::string message;  // ROOT stands for the sandbox
};
void PrintTo(const UnusablePathCase& c, std::ostream* os) { *os << c.name; }

class UnusablePathTest : public ::testing::TestWithParam<UnusablePathCase> {};

// Each ends at once with the status file's own words (not those of the lock file beside it) or
// by saying what the path is, and creates nothing: no status file, no lock file.
TEST_P(UnusablePathTest, EndsAtOnceWithItsOwnTextAndCreatesNothing) {
  const UnusablePathCase& c = GetParam();
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", kRepoConfig);
  ASSERT_EQ(std::system(("cd '" + sandbox.root() + "' && " + c.prepare).c_str()), 0);
  if (c.unprivileged) {
    host.useCopyOfBinary();
    sandbox.chownTree(kNobody, kNobody);
  }
  std::vector<std::string> before = treeOf(sandbox);
  std::erase(before, "calls.log");
  std::string message = c.message;
  message.replace(message.find("ROOT"), 4, sandbox.root());

  // The preview says what the run would.
  for (bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "run");
    std::vector<std::string> args = {"--repo", "--config", c.config, "--status", c.status};
    if (check) args.push_back("--check");
    ProcessSpec spec = host.spec(args);
    if (c.unprivileged) {
      spec.uid = kNobody;
      spec.gid = kNobody;
    }

    const auto started = std::chrono::steady_clock::now();
    ProcessResult result = host.run(spec);

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(logMessages(result.err), ElementsAre(message));
    // The stand-in tools' log may come into being; nothing of the run's own may.
    std::vector<std::string> after = treeOf(sandbox);
    std::erase(after, "calls.log");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(sandbox.calls().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnusablePathTest,
    ::testing::Values(
        UnusablePathCase{"StatusThroughARegularFile", "true", "config.yaml",
                         "config.yaml/status.yaml", false,
                         "Error reading status file: open ROOT/config.yaml/status.yaml: not a "
                         "directory"},
        UnusablePathCase{"StatusInAMissingDirectory", "true", "config.yaml", "missing/status.yaml",
                         false,
                         "Error reading status file: error creating YAML file: open "
                         "ROOT/missing/status.yaml: no such file or directory"},
        UnusablePathCase{"StatusInADirectoryThatMayNotBeWritten", "mkdir -m 0555 locked",
                         "config.yaml", "locked/status.yaml", true,
                         "Error reading status file: error creating YAML file: open "
                         "ROOT/locked/status.yaml: permission denied"},
        UnusablePathCase{"ConfigIsAFifo", "mkfifo fifo.yaml", "fifo.yaml", "status.yaml", false,
                         "Error reading config: open ROOT/fifo.yaml: is a named pipe, not a "
                         "regular file"},
        UnusablePathCase{"StatusIsAFifo", "mkfifo fifo.yaml", "config.yaml", "fifo.yaml", false,
                         "Error reading status file: open ROOT/fifo.yaml: is a named pipe, not a "
                         "regular file"},
        UnusablePathCase{"StatusIsALinkToAFifo", "mkfifo fifo.yaml && ln -s fifo.yaml link.yaml",
                         "config.yaml", "link.yaml", false,
                         "Error reading status file: open ROOT/link.yaml: is a named pipe, not a "
                         "regular file"},
        // Even the memory devices, which a configuration path may name: a status file there
        // would be written over a device, and its lock and temporaries made beside it.
        UnusablePathCase{"StatusIsTheNullDevice", "mknod null.yaml c 1 3", "config.yaml",
                         "null.yaml", false,
                         "Error reading status file: open ROOT/null.yaml: is a character device, "
                         "not a regular file"},
        UnusablePathCase{"StatusIsALinkToTheFullDevice", "mknod full c 1 7 && ln -s full link.yaml",
                         "config.yaml", "link.yaml", false,
                         "Error reading status file: open ROOT/link.yaml: is a character device, "
                         "not a regular file"},
        // A run through either name would lock a file of its own beside it.
        UnusablePathCase{"StatusHasTwoHardLinks",
                         "printf 'system:\\n' >status.yaml && ln status.yaml other.yaml",
                         "config.yaml", "status.yaml", false,
                         "Error reading status file: ROOT/status.yaml has 2 hard links; a status "
                         "file must have one name, since runs through another name would not "
                         "wait for this one (remove the other links)"}),
    [](const ::testing::TestParamInfo<UnusablePathCase>& info) { return info.param.name; });

// The names directly in `directory`.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The memory devices themselves as status paths: refused before anything is made in /dev (no
// lock file, no temporary), by the run and by its preview. Whatever a failing run did make there
// is removed again; a lock file that was there before (left by an older build) is left alone.
TEST(StatusPathTest, NothingIsCreatedUnderDev) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", kRepoConfig);
  const std::vector<std::string> before = namesIn("/dev");
  for (const std::string device : {"/dev/null", "/dev/zero", "/dev/full"}) {
    for (bool check : {false, true}) {
      SCOPED_TRACE(device + (check ? " --check" : ""));
      std::vector<std::string> args = {"--repo", "--config", "config.yaml", "--status", device};
      if (check) args.push_back("--check");
      ProcessResult result = host.run(host.spec(args));

      EXPECT_EQ(result.exit_status, 1);
      EXPECT_THAT(logMessages(result.err),
                  ElementsAre("Error reading status file: open " + device +
                              ": is a character device, not a regular file"));
      // Only what the run itself could have made: other programs may add devices meanwhile.
      const std::string base = device.substr(5);
      for (const std::string& name : namesIn("/dev")) {
        const bool made_here = name == base + ".lock" || name.starts_with("." + base + ".tmp-");
        if (made_here && std::find(before.begin(), before.end(), name) == before.end()) {
          ADD_FAILURE() << "created /dev/" << name;
          std::filesystem::remove("/dev/" + name);
        }
      }
      EXPECT_TRUE(sandbox.calls().empty());
    }
  }
}

// A run through a symbolic link and a run through its target use one file, so they take one
// lock: the second waits, and each keeps the other's record.
TEST(StatusPathTest, RunsThroughALinkAndItsTargetTakeTurns) {
  using namespace std::chrono_literals;
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml",
                    "rpm_repositories:\n  add: [updates-testing]\nsystemd_units:\n  enable: "
                    "[sshd.service]\n");
  std::filesystem::create_symlink("real.yaml", sandbox.path("link.yaml"));
  auto runWith = [&](const std::string& status, const std::string& task) {
    return std::make_unique<Process>(
        host.spec({task, "--config", "config.yaml", "--status", status}));
  };
  auto expectBothRecorded = [&] {
    Result<ConfigInit> record = decodeConfigInit(sandbox.readFile("real.yaml").value_or(""));
    ASSERT_TRUE(record.ok()) << record.error().text;
    EXPECT_TRUE(record->RpmRepositories.Add) << "the repository record was lost";
    EXPECT_TRUE(record->SystemdUnits.Enable) << "the unit record was lost";
  };

  // The run through the link holds the lock inside its tool call; the one through the target
  // must wait for it.
  sandbox.addGateRule("dnf -y config-manager --set-enabled updates-testing");
  std::unique_ptr<Process> through_link = runWith("link.yaml", "--repo");
  ASSERT_TRUE(through_link->waitForStderr("enabling...", 60s));
  std::unique_ptr<Process> through_target = runWith("real.yaml", "--units");
  EXPECT_TRUE(through_target->waitForStderr("Waiting for another hostprep run", 10s));
  ASSERT_TRUE(sandbox.releaseGate(60s));
  EXPECT_EQ(host.finish(*through_link).exit_status, 0);
  EXPECT_EQ(host.finish(*through_target).exit_status, 0);
  expectBothRecorded();
  EXPECT_FALSE(sandbox.exists("link.yaml.lock"));

  // Started together, either one first.
  sandbox.writeFile("rules", "");
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    std::filesystem::remove(sandbox.path("real.yaml"));
    const bool link_first = trial % 2 == 0;
    std::unique_ptr<Process> first = runWith(link_first ? "link.yaml" : "real.yaml", "--repo");
    std::unique_ptr<Process> second = runWith(link_first ? "real.yaml" : "link.yaml", "--units");
    EXPECT_EQ(host.finish(*first).exit_status, 0);
    EXPECT_EQ(host.finish(*second).exit_status, 0);
    expectBothRecorded();
  }
}

// A crash between creating a temporary file and its rename leaves the file behind; the next run
// removes what has the writer's own pattern, and nothing else.
TEST(StatusPathTest, LeftoverTemporaryFilesAreRemovedUnderTheLock) {
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  sandbox.writeFile("config.yaml", kRepoConfig);
  sandbox.writeFile("status.yaml", earlierStatus());
  const std::vector<std::string> leftovers = {".status.yaml.tmp-a1B2c3", ".status.yaml.tmp-ZZZZZZ"};
  const std::vector<std::string> others = {".status.yaml.tmp-short", ".status.yaml.tmp-a1B2c3d",
                                           ".other.yaml.tmp-a1B2c3", "status.yaml.tmp-a1B2c3"};
  for (const std::string& name : leftovers) sandbox.writeFile(name, "system:\n");
  for (const std::string& name : others) sandbox.writeFile(name, "keep\n");

  ProcessResult result =
      host.run(host.spec({"--repo", "--config", "config.yaml", "--status", "status.yaml"}));

  EXPECT_EQ(result.exit_status, 0) << result.err;
  for (const std::string& name : leftovers) EXPECT_FALSE(sandbox.exists(name)) << name;
  for (const std::string& name : others) EXPECT_EQ(sandbox.readFile(name), "keep\n") << name;
}

// Written in place (the directory may not be written), the status file must be on disk before
// the run acts on what it recorded: every write to it is followed by its fsync before the next
// program starts. Traced with strace, the unprivileged run in a directory it may not write.
TEST(StatusPathTest, InPlaceRewriteIsSyncedBeforeTheNextCommand) {
  if (::access("/usr/bin/strace", X_OK) != 0) FAIL() << "strace is needed (scripts/setup)";
  HostprepRun host;
  Sandbox& sandbox = host.sandbox();
  host.useCopyOfBinary();
  sandbox.writeFile("config.yaml",
                    "rpm_repositories:\n  add: [updates-testing]\n  remove: [old]\n");
  ASSERT_EQ(::mkdir(sandbox.path("state").c_str(), 0755), 0);
  sandbox.writeFile("state/status.yaml", earlierStatus());
  sandbox.chownTree(kNobody, kNobody);
  ASSERT_EQ(::chown(sandbox.path("state").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(sandbox.path("state/status.yaml").c_str(), 0666), 0);
  const std::string trace = sandbox.path("trace");

  ProcessSpec spec =
      host.spec({"--repo", "--config", "config.yaml", "--status", "state/status.yaml"});
  std::vector<std::string> args = {"strace",
                                   "-f",
                                   "-qq",
                                   "-o",
                                   trace,
                                   "-e",
                                   "trace=openat,write,fsync,fdatasync,close,execve",
                                   "/usr/bin/setpriv",
                                   "--reuid=65534",
                                   "--regid=65534",
                                   "--clear-groups"};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  args[args.size() - spec.args.size()] = spec.program;
  spec.program = "/usr/bin/strace";
  spec.args = args;
  // The leak checker of a sanitized build refuses to run under ptrace; the other checks do.
  auto asan = std::find_if(spec.env.begin(), spec.env.end(), [](const std::string& entry) {
    return entry.starts_with("ASAN_OPTIONS=");
  });
  if (asan != spec.env.end()) {
    *asan += ":detect_leaks=0";
  } else {
    spec.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  ProcessResult result = host.run(spec);
  ASSERT_EQ(result.exit_status, 0) << result.err;

  // Per process, the status file's descriptor: a write to it must be followed by its fsync
  // before any execve of that process or its children, and before the process ends.
  std::ifstream in(trace);
  const std::regex open_status(
      R"(^(\d+) +openat\(.*state/status\.yaml", O_WRONLY\|O_CREAT\|O_TRUNC.* = (\d+))");
  const std::regex written(R"(^(\d+) +write\((\d+),)");
  const std::regex synced(R"(^(\d+) +f(data)?sync\((\d+)\))");
  const std::regex exec(R"(^(\d+) +execve\()");
  const std::regex closed(R"(^(\d+) +close\((\d+)\))");
  // The process and descriptor of the status file while it is open; other processes (the tools)
  // have descriptors of the same numbers.
  std::string owner;
  std::string status_fd;
  bool unsynced = false;
  int rewrites = 0;
  int execs_after_a_write = 0;
  std::string line;
  std::smatch m;
  auto ofStatus = [&](size_t fd_group) {
    return !status_fd.empty() && m[1] == owner && m[fd_group] == status_fd;
  };
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, open_status)) {
      owner = m[1];
      status_fd = m[2];
      ++rewrites;
    } else if (std::regex_search(line, m, written) && ofStatus(2)) {
      unsynced = true;
    } else if (std::regex_search(line, m, synced) && ofStatus(3)) {
      unsynced = false;
    } else if (std::regex_search(line, m, closed) && ofStatus(2)) {
      status_fd.clear();
    } else if (std::regex_search(line, m, exec) && rewrites > 0) {
      ++execs_after_a_write;
      EXPECT_FALSE(unsynced) << "a program started before the status file was synced: " << line;
    }
  }
  EXPECT_FALSE(unsynced) << "the run ended with the status file not synced";
  EXPECT_EQ(rewrites, 2) << "each repository task recorded in place";
  EXPECT_GE(execs_after_a_write, 1);
}

}  // namespace
}  // namespace hostprep::testing
