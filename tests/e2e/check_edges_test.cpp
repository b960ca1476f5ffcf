// --check at the edges: it fails where the run would fail, tells a run in progress, says
// "cannot tell" where a query fails, and its "would run" lines paste into a shell as they are.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Every slot and the reboot recorded, each for the items of `items`.
std::string recordedAll(const std::vector<LedgerEntry>& items = {}) {
  StatusFlags flags = kEverySlotDone;
  flags.Rebooted = true;
  return statusFileText("2026-01-01T00:00:00Z", flags, items);
}

class CheckEdgesTest : public ::testing::Test {
 protected:
  Sandbox& sandbox() { return host_.sandbox(); }

  ProcessResult hostprep(const std::vector<std::string>& args, bool unprivileged = false) {
    ProcessSpec spec = host_.spec(args);
    if (unprivileged) {
      spec.uid = kNobody;
      spec.gid = kNobody;
    }
    return host_.run(spec);
  }

  // The words a POSIX shell makes of `command_text`, the first one included.
  std::vector<std::string> shellWords(const std::string& command_text) {
    const std::string script = "words() { printf '%s\\0' \"$@\"; }\nwords " + command_text + "\n";
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"sh", "-c", script};
    spec.env = {"PATH=/usr/bin:/bin"};
    spec.cwd = sandbox().root();
    Process shell(spec);
    ProcessResult result = shell.finish(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> words;
    for (std::size_t start = 0; start < result.out.size();) {
      std::size_t end = result.out.find('\0', start);
      if (end == std::string::npos) end = result.out.size();
      words.push_back(result.out.substr(start, end - start));
      start = end + 1;
    }
    return words;
  }

  HostprepRun host_;
};

// Where the run cannot take its lock or create its status file, the preview logs the run's own
// error line and exits 1 as well, and neither leaves a file behind.
TEST_F(CheckEdgesTest, FailsWhereTheRunFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the runs are made as another user";
  struct Case {
    const char* name;
    const char* status;
    bool unprivileged;
  };
  const Case cases[] = {
      {"missing directory", "missing/dir/status.yaml", false},
      {"directory the user may not write", "state/status.yaml", true},
  };
  sandbox().writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");
  ASSERT_EQ(::mkdir(sandbox().path("state").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(host_.useCopyOfBinary());
  sandbox().chownTree(kNobody, kNobody);
  ASSERT_EQ(::chown(sandbox().path("state").c_str(), 0, 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> files = {"--config", "config.yaml", "--status", c.status};
    std::vector<std::string> preview_args = {"--check", "--install"};
    preview_args.insert(preview_args.end(), files.begin(), files.end());
    std::vector<std::string> run_args = {"--install"};
    run_args.insert(run_args.end(), files.begin(), files.end());

    ProcessResult preview = hostprep(preview_args, c.unprivileged);
    ProcessResult run = hostprep(run_args, c.unprivileged);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(preview.exit_status, 1) << preview.err;
    std::vector<std::string> run_lines = logMessages(run.err);
    ASSERT_FALSE(run_lines.empty());
    EXPECT_THAT(run_lines.back(), ::testing::StartsWith("Error "));
    EXPECT_EQ(logMessages(preview.err), run_lines);
    EXPECT_FALSE(sandbox().exists(c.status));
    EXPECT_FALSE(sandbox().exists(std::string(c.status) + ".lock"));
  }
  EXPECT_TRUE(sandbox().calls().empty());
}

// While a run holds the lock the preview says so, naming the run's process, in its log and in
// its report, and goes on with what is recorded so far; once it is over, both say no more.
TEST_F(CheckEdgesTest, SaysWhenARunIsInProgress) {
  struct Case {
    const char* name;
    std::vector<std::string> run_args;
    std::string run_is_at;  // a line of the run's log, when the preview is asked
    std::string preview_line;
  };
  const Case cases[] = {
      {"installing",
       {"--install"},
       "Installing packages: 'htop'.",
       "Pending rpm_packages.install: would run dnf -y -v install htop"},
      {"waiting to reboot",
       {"--install", "--reboot", "1"},
       "Waiting 1 minutes before rebooting.",
       // The run still waits in the boot that asked: the reboot is recorded, not confirmed.
       "is not confirmed yet (boot "},
  };
  sandbox().writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");
  sandbox().addGateRule("dnf -y -v install *");
  host_.allowStandardOutput();
  const std::vector<std::string> files = {"--config", "config.yaml", "--status", "status.yaml"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sandbox().path("status.yaml").c_str());
    std::vector<std::string> run_args = c.run_args;
    run_args.insert(run_args.end(), files.begin(), files.end());
    std::vector<std::string> preview_args = {"--check", "--json", "--install", "--reboot", "1"};
    preview_args.insert(preview_args.end(), files.begin(), files.end());

    const auto installs = [&] {
      const std::vector<std::vector<std::string>> calls = sandbox().calls();
      return std::count(calls.begin(), calls.end(),
                        std::vector<std::string>{"dnf", "-y", "-v", "install", "htop"});
    };
    const auto installs_before = installs();
    Process run(host_.spec(run_args));
    bool gated = c.run_args.size() == 1;
    if (gated) {
      ASSERT_TRUE(run.waitForStderr(c.run_is_at + "\n", 60s));
    } else {
      ASSERT_TRUE(sandbox().releaseGate(60s));
      ASSERT_TRUE(run.waitForStderr(c.run_is_at + "\n", 60s));
    }
    // A preview that ran the gated command would wait there for good: told to refuse the gate,
    // the stand-in fails it at once instead.
    ProcessSpec during_spec = host_.spec(preview_args);
    during_spec.env.push_back("STAND_IN_GATE=refuse");
    ProcessResult during = host_.run(during_spec);
    const pid_t holder = run.pid();
    if (gated) {
      ASSERT_TRUE(sandbox().releaseGate(60s));
    } else {
      run.signal(SIGTERM);
    }
    host_.finish(run);
    ProcessResult after = hostprep(preview_args);
    EXPECT_EQ(installs() - installs_before, 1) << "the run's install alone; no preview's";

    const std::string in_progress = "Another hostprep run is in progress (process " +
                                    std::to_string(holder) +
                                    "); what follows is the state recorded so far.";
    std::vector<std::string> lines = logMessages(during.err);
    EXPECT_THAT(lines, Contains(in_progress)) << during.err;
    EXPECT_THAT(lines, Contains(HasSubstr(c.preview_line))) << during.err;
    EXPECT_THAT(logMessages(after.err), Not(Contains(HasSubstr("in progress"))));
    const Json during_lock = Json::parse(during.out, nullptr, false)["lock"];
    EXPECT_EQ(during_lock, (Json{{"held_by_another_run", true}, {"holder_pid", holder}}))
        << during.out;
    const Json after_lock = Json::parse(after.out, nullptr, false)["lock"];
    EXPECT_EQ(after_lock, (Json{{"held_by_another_run", false}, {"holder_pid", nullptr}}))
        << after.out;
  }
}

// A comparison whose query fails tells that it cannot tell, and why; only under --verbose does
// the tool's own output follow. "Not enabled" is for a repository the host knows.
TEST_F(CheckEdgesTest, SaysOnlyWhatTheQueriesAnswered) {
  sandbox().writeFile("config.yaml",
                      "rpm_repositories:\n  add: [updates-testing, nowhere]\n"
                      "docker_images:\n  pull: [registry.example/app:1.0]\n");
  sandbox().writeFile("status.yaml",
                      recordedAll({{"RpmRepositoriesAdd", {"updates-testing", "nowhere"}},
                                   {"DockerImagesPull", {"registry.example/app:1.0"}}}));
  sandbox().addOutputRule("dnf -q repolist --all",
                          "repo id           repo name         status\n"
                          "fedora            Fedora            enabled\n"
                          "updates-testing   Fedora - Testing  disabled\n");
  sandbox().addExitRule(1, "docker image inspect *");
  const std::vector<std::string> args = {"--check",     "--repo",   "--images",   "--config",
                                         "config.yaml", "--status", "status.yaml"};
  const std::string repositories = "Drift in rpm_repositories.add: repository ";
  const std::string cannot_tell =
      "Drift in docker_images.pull: cannot tell: docker image inspect registry.example/app:1.0: "
      "exit status 1";

  ProcessResult quiet = hostprep(args);
  std::vector<std::string> verbose_args = args;
  verbose_args.push_back("--verbose");
  ProcessResult verbose = hostprep(verbose_args);

  EXPECT_EQ(quiet.exit_status, 3);
  std::vector<std::string> lines = logMessages(quiet.err);
  EXPECT_THAT(lines, ::testing::IsSupersetOf(
                         {repositories + "'updates-testing' is not enabled",
                          repositories + "'nowhere' is not configured on this host", cannot_tell}))
      << quiet.err;
  EXPECT_THAT(lines, Not(Contains(HasSubstr("is not present"))));
  std::vector<StderrLine> verbose_lines = splitStderr(verbose.err);
  auto at = std::find(verbose_lines.begin(), verbose_lines.end(), StderrLine{true, cannot_tell});
  ASSERT_NE(at, verbose_lines.end()) << verbose.err;
  EXPECT_THAT(
      std::vector<StderrLine>(at + 1, at + 3),
      ElementsAre(StderrLine{false, "docker: stdout"}, StderrLine{false, "docker: stderr"}));
}

// A "would run" line pasted into a POSIX shell runs the very argument vector the run would
// issue, whatever the configured name holds; here nothing is run, not even the substitution.
TEST_F(CheckEdgesTest, WouldRunLinesPasteIntoAShellAsTheyAre) {
  const std::string image = "$(touch pwned) it's \"here\"";
  sandbox().writeFile("config.yaml", "docker_images:\n  pull: ['$(touch pwned) it''s \"here\"']\n");
  ProcessResult preview =
      hostprep({"--check", "--images", "--config", "config.yaml", "--status", "status.yaml"});

  EXPECT_EQ(preview.exit_status, 3) << preview.err;
  const std::string prefix = "Pending docker_images.pull: would run ";
  std::vector<std::string> pasted;
  for (const std::string& line : logMessages(preview.err)) {
    if (line.starts_with(prefix)) pasted.push_back(line.substr(prefix.size()));
  }
  ASSERT_EQ(pasted.size(), 1u) << preview.err;
  EXPECT_EQ(pasted[0], "docker pull '$(touch pwned) it'\\''s \"here\"'");
  EXPECT_EQ(shellWords(pasted[0]), (std::vector<std::string>{"docker", "pull", image}));
  EXPECT_FALSE(sandbox().exists("pwned"));
}

}  // namespace
}  // namespace hostprep::testing
