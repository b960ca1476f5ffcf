// The built binary run as a user would run it: in a sandbox whose bin/ holds stand-in host
// tools that record their calls, with the connectivity probe sent through HTTP_PROXY to a
// loopback server.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hostprep_run.h"
#include "support/written_forms.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Calls = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 60s;

// Every section filled in: with rpm reporting tmux and nano as installed, each task has work to
// do and skips something where it can.
constexpr char kFullConfig[] = R"(variant: VARIANT
version: 1
rpm_repositories:
  add: [updates-testing]
  remove: [fedora-cisco-openh264]
rpm_packages:
  install: [htop, tmux, jq]
  uninstall: [nano, ed]
  override:
    - from: vim-minimal
      to: vim-enhanced
systemd_units:
  enable: [systemd-networkd.service, sshd.service]
  disable: [cups.service]
  mask: [bluetooth.service]
docker_images:
  pull: [registry.example/app:1.0]
)";

// What each slot of kFullConfig lists: its ledger entry once recorded (an empty one for a slot
// it does not name).
const std::vector<LedgerEntry> kFullItems = everySlotsItems({
    {"RpmRepositoriesAdd", {"updates-testing"}},
    {"RpmRepositoriesRemove", {"fedora-cisco-openh264"}},
    {"RpmPackagesOverride", {}, {{"vim-minimal", "vim-enhanced"}}},
    {"RpmPackagesInstall", {"htop", "tmux", "jq"}},
    {"RpmPackagesUninstall", {"nano", "ed"}},
    {"SystemdUnitsEnable", {"systemd-networkd.service", "sshd.service"}},
    {"SystemdUnitsDisable", {"cups.service"}},
    {"SystemdUnitsMask", {"bluetooth.service"}},
    {"DockerImagesPull", {"registry.example/app:1.0"}},
});

std::string fullConfig(const std::string& variant) {
  std::string text = kFullConfig;
  return text.replace(text.find("VARIANT"), 7, variant);
}

const std::vector<std::string> kInstalled = {"tmux", "nano"};

// The log lines of the full configuration's tasks, by slot group; the same on every variant.
const std::vector<std::string> kPackageTaskLines = {
    "Repository 'updates-testing' is not enabled, enabling...",
    "Repository 'updates-testing' enabled!",
    "Repository 'fedora-cisco-openh264' is enabled, disabling...",
    "Repository 'fedora-cisco-openh264' disabled!",
    "Updating system...",
    "System updated!",
    "Overriding package 'vim-minimal' with 'vim-enhanced'.",
    "Package 'vim-enhanced' is not installed, installing...",
    "Package 'vim-enhanced' installed!",
    "Package 'tmux' is installed, skipping.",
    "Installing packages: 'htop, jq'.",
    "All packages successfully installed.",
    "Package 'ed' is not installed, skipping.",
    "Uninstalling packages: 'nano'.",
    "Packages successfully uninstalled: 'nano'.",
};
const std::vector<std::string> kUnitAndImageTaskLines = {
    "Enabling systemd unit 'systemd-networkd.service'.",
    "Enabling systemd unit 'sshd.service'.",
    "Disabling systemd unit 'cups.service'.",
    "Masking systemd unit 'bluetooth.service'.",
    "Pulling Docker image 'registry.example/app:1.0'.",
};
// Where a reboot is due, before it is recorded: whether a lock blocks the shutdown.
const std::vector<std::string> kAskInhibitors = {"busctl",
                                                 "--json=short",
                                                 "call",
                                                 "org.freedesktop.login1",
                                                 "/org/freedesktop/login1",
                                                 "org.freedesktop.login1.Manager",
                                                 "ListInhibitors"};
// The calls of slots 1 to 6 for the full configuration, on each kind of host.
const Calls kDnfPackageCalls = {
    {"dnf", "-y", "config-manager", "--set-enabled", "updates-testing"},
    {"dnf", "-y", "config-manager", "--set-disabled", "fedora-cisco-openh264"},
    {"dnf", "-y", "-v", "update"},
    {"rpm", "-q", "vim-enhanced"},
    {"dnf", "-y", "swap", "vim-minimal", "vim-enhanced"},
    {"rpm", "-q", "htop"},
    {"rpm", "-q", "tmux"},
    {"rpm", "-q", "jq"},
    {"dnf", "-y", "-v", "install", "htop", "jq"},
    {"rpm", "-q", "nano"},
    {"rpm", "-q", "ed"},
    {"dnf", "-y", "-v", "remove", "nano"},
};
// On a host whose dnf is dnf5, which refuses dnf 4's "-v" and --set-enabled/--set-disabled.
const Calls kDnf5PackageCalls = {
    {"dnf", "-y", "config-manager", "setopt", "--create-missing-dir", "updates-testing.enabled=1"},
    {"dnf", "-y", "config-manager", "setopt", "--create-missing-dir",
     "fedora-cisco-openh264.enabled=0"},
    {"dnf", "-y", "upgrade"},
    {"rpm", "-q", "vim-enhanced"},
    {"dnf", "-y", "swap", "vim-minimal", "vim-enhanced"},
    {"rpm", "-q", "htop"},
    {"rpm", "-q", "tmux"},
    {"rpm", "-q", "jq"},
    {"dnf", "-y", "install", "htop", "jq"},
    {"rpm", "-q", "nano"},
    {"rpm", "-q", "ed"},
    {"dnf", "-y", "remove", "nano"},
};
// Before each transaction, the look at the daemon's status: is another one in progress?
const std::vector<std::string> kTransactionLook = {"rpm-ostree", "status", "--json"};
const Calls kOstreePackageCalls = {
    {"ostree", "remote", "add", "updates-testing"},
    {"ostree", "remote", "delete", "--if-exists", "fedora-cisco-openh264"},
    kTransactionLook,
    {"rpm-ostree", "update"},
    {"rpm", "-q", "vim-enhanced"},
    kTransactionLook,
    {"rpm-ostree", "override", "remove", "vim-minimal", "--install", "vim-enhanced"},
    {"rpm", "-q", "htop"},
    {"rpm", "-q", "tmux"},
    {"rpm", "-q", "jq"},
    kTransactionLook,
    {"rpm-ostree", "install", "--idempotent", "htop", "jq"},
    {"rpm", "-q", "nano"},
    {"rpm", "-q", "ed"},
    kTransactionLook,
    {"rpm-ostree", "override", "remove", "nano"},
};
const Calls kUnitAndImageCalls = {
    {"systemctl", "enable", "--now", "systemd-networkd.service"},
    {"systemctl", "enable", "sshd.service"},
    {"systemctl", "disable", "cups.service"},
    {"systemctl", "mask", "bluetooth.service"},
    {"docker", "pull", "registry.example/app:1.0"},
};

// Every slot before the reboot recorded.
constexpr StatusFlags kPackageWorkDone =
    slotsDoneOf({"repo", "update", "override", "install", "uninstall"});
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { sandbox_.setInstalled(kInstalled); }

  std::string binary() const { return host_.binary(); }
  ProcessSpec spec(const std::vector<std::string>& args) const { return host_.spec(args); }
  // Standard output is never used, whatever the run does.
  ProcessResult finish(Process& process) { return host_.finish(process); }
  ProcessResult run(const std::vector<std::string>& args) { return host_.run(spec(args)); }

  // The deployment time written in the sandbox's status file at `relative`.
  std::string deployedAt(const std::string& relative = "status.yaml") const {
    std::smatch match;
    std::string content = sandbox_.readFile(relative).value_or("");
    if (!std::regex_search(content, match, std::regex("deployed_at: \"([^\"]*)\""))) return "";
    return match[1];
  }

  // The time the recorded reboot was asked at, which the status file is the one to tell; it is
  // in deployed_at's form, and not before the file was created.
  std::string askedAt() const {
    std::smatch match;
    std::string content = sandbox_.readFile("status.yaml").value_or("");
    if (!std::regex_search(content, match, std::regex("asked_at: \"([^\"]*)\""))) return "";
    const std::string at = match[1];
    EXPECT_TRUE(
        std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << at;
    EXPECT_GE(at, deployedAt());
    return at;
  }

  // `args` with the configuration and status files of the sandbox.
  static std::vector<std::string> withFiles(std::vector<std::string> args) {
    for (const char* arg : {"--config", "config.yaml", "--status", "status.yaml"}) {
      args.push_back(arg);
    }
    return args;
  }

  HostprepRun host_;
  Sandbox& sandbox_ = host_.sandbox();
  HttpServer& endpoint_ = host_.endpoint();
};

std::vector<std::string> header(const std::string& variant) {
  return {"OS variant: " + variant, "Config version: 1.0", "Internet connection is active."};
}

struct VariantCase {
  std::string name;
  std::string variant;
  Calls package_calls;  // the calls of slots 1 to 6
  bool dnf5 = false;    // dnf is a link to dnf5
};
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class FirstRunTest : public EndToEndTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(FirstRunTest, RunsEveryTaskInOrderAndRecordsIt) {
  const VariantCase& c = GetParam();
  sandbox_.writeFile("config.yaml", fullConfig(c.variant));
  if (c.dnf5) {
    // dnf5 is the file, dnf a link to it; dnf 4's forms fail the way dnf5 refuses them, and a
    // setopt without --create-missing-dir fails as on a host without repos.override.d.
    std::filesystem::copy_file(sandbox_.path("bin/dnf"), sandbox_.path("bin/dnf5"));
    sandbox_.removeTool("dnf");
    std::filesystem::create_symlink("dnf5", sandbox_.path("bin/dnf"));
    for (const char* dnf4_form : {"dnf * -v *", "dnf *--set-enabled*", "dnf *--set-disabled*"}) {
      sandbox_.addExitRule(2, dnf4_form);
    }
    sandbox_.addExitRule(1, "dnf -y config-manager setopt [!-]*");
  }

  std::time_t before = std::time(nullptr);
  ProcessResult result = run(withFiles({"--all"}));
  std::time_t after = std::time(nullptr);

  EXPECT_EQ(result.exit_status, 0);
  // The time stamp is the local time, and TZ says UTC.
  ASSERT_TRUE(hasLogPrefix(result.err)) << result.err;
  std::tm stamp{};
  ASSERT_NE(strptime(result.err.c_str(), "%Y/%m/%d %H:%M:%S ", &stamp), nullptr);
  EXPECT_GE(timegm(&stamp), before);
  EXPECT_LE(timegm(&stamp), after);

  std::string deployed_at = deployedAt();
  std::tm deployed{};
  ASSERT_NE(strptime(deployed_at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &deployed), nullptr) << deployed_at;
  EXPECT_EQ(deployed_at.size(), 20u) << deployed_at;
  EXPECT_GE(timegm(&deployed), before);
  EXPECT_LE(timegm(&deployed), after);

  EXPECT_THAT(logMessages(result.err),
              ElementsAreArray(concat({header(c.variant), kPackageTaskLines, kUnitAndImageTaskLines,
                                       reportLines(deployed_at, recordedByAll(kFullItems))})));
  Calls expected_calls = c.package_calls;
  expected_calls.insert(expected_calls.end(), kUnitAndImageCalls.begin(), kUnitAndImageCalls.end());
  EXPECT_THAT(sandbox_.calls(), ElementsAreArray(expected_calls));
  EXPECT_EQ(sandbox_.readFile("status.yaml"),
            statusFileText(deployed_at, recordedByAll(kFullItems), kFullItems));
  EXPECT_THAT(endpoint_.requests(),
              ElementsAre(Field(&HttpRequest::request_line, "GET http://example.com/ HTTP/1.1")));
}

INSTANTIATE_TEST_SUITE_P(Variants, FirstRunTest,
                         ::testing::Values(VariantCase{"dnf", "fedora", kDnfPackageCalls},
                                           VariantCase{"dnf5", "fedora", kDnf5PackageCalls, true},
                                           VariantCase{"fcos", "fcos", kOstreePackageCalls}),
                         [](const ::testing::TestParamInfo<VariantCase>& info) {
                           return info.param.name;
                         });

TEST_F(EndToEndTest, SecondRunWithSameOptionsRunsNothing) {
  sandbox_.writeFile("config.yaml", fullConfig("fedora"));
  ASSERT_EQ(run(withFiles({"--all"})).exit_status, 0);
  std::string status_after_first = sandbox_.readFile("status.yaml").value_or("");
  sandbox_.writeFile("calls.log", "");

  ProcessResult second = run(withFiles({"--all"}));

  EXPECT_EQ(second.exit_status, 0);
  EXPECT_THAT(logMessages(second.err),
              ElementsAreArray(concat(
                  {header("fedora"), reportLines(deployedAt(), recordedByAll(kFullItems))})));
  EXPECT_THAT(sandbox_.calls(), IsEmpty());
  EXPECT_EQ(sandbox_.readFile("status.yaml"), status_after_first);
}

// The wait before the reboot is real (minutes), so the first run is stopped while it waits.
// The reboot is recorded before the wait, so that a reboot that ends the process cannot lose it;
// a stop signal during the wait takes the record back, so the next run still reboots.
TEST_F(EndToEndTest, AStopSignalDuringTheRebootWaitTakesTheRecordBack) {
  sandbox_.writeFile("config.yaml", fullConfig("fedora"));
  const std::string waiting = "Waiting 1 minutes before rebooting.";

  Process first(spec(withFiles({"--all", "--reboot", "1"})));
  ASSERT_TRUE(first.waitForStderr(waiting + "\n", kRunTimeout));
  StatusFlags rebooted = kPackageWorkDone;
  rebooted.Rebooted = true;
  // With the boot it was asked in, so that the next run can tell whether it happened.
  EXPECT_EQ(sandbox_.readFile("status.yaml"),
            statusFileText(deployedAt(), rebooted, kFullItems,
                           {.boot_id = sandbox_.bootId(), .asked_at = askedAt()}));
  first.signal(SIGTERM);
  ProcessResult stopped = finish(first);

  EXPECT_EQ(stopped.signal, 0);
  EXPECT_EQ(stopped.exit_status, 128 + SIGTERM);
  const std::string deployed_at = deployedAt();
  const std::string taken_back =
      "Reboot not done: the status file records the system as not rebooted.";
  EXPECT_THAT(logMessages(stopped.err),
              ElementsAreArray(
                  concat({header("fedora"),
                          kPackageTaskLines,
                          {waiting, "Wait interrupted by SIGTERM, not rebooting.", taken_back}})));
  EXPECT_EQ(sandbox_.readFile("status.yaml"),
            statusFileText(deployed_at, kPackageWorkDone, kFullItems));
  Calls asked = kDnfPackageCalls;
  asked.push_back(kAskInhibitors);
  EXPECT_THAT(sandbox_.calls(), ElementsAreArray(asked));  // no reboot
  sandbox_.writeFile("calls.log", "");

  // The reboot is still due, and nothing else runs before it.
  Process next(spec(withFiles({"--all", "--reboot", "1"})));
  ASSERT_TRUE(next.waitForStderr(waiting + "\n", kRunTimeout));
  next.signal(SIGINT);
  ProcessResult interrupted = finish(next);

  EXPECT_EQ(interrupted.exit_status, 128 + SIGINT);
  EXPECT_THAT(logMessages(interrupted.err),
              ElementsAreArray(
                  concat({header("fedora"),
                          {waiting, "Wait interrupted by SIGINT, not rebooting.", taken_back}})));
  EXPECT_THAT(sandbox_.calls(), ElementsAre(kAskInhibitors));
  EXPECT_EQ(sandbox_.readFile("status.yaml"),
            statusFileText(deployed_at, kPackageWorkDone, kFullItems));
}

// Not only the stop signals: whatever signal would end the process, and can be caught, ends the
// wait and takes the record back, exit status 128 plus its number. The signals that report the
// process's own fault, SIGKILL and those whose default does not end a process are no part of it,
// and neither is SIGPIPE, which hostprep ignores from its start: a SIGPIPE sent first changes
// nothing, and the signal after it is the one that ends the wait.
TEST_F(EndToEndTest, EveryTerminatingSignalDuringTheRebootWaitTakesTheRecordBack) {
  sandbox_.writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");
  const std::string waiting = "Waiting 1 minutes before rebooting.";
  struct Case {
    int signal;
    std::string name;
  };
  const Case cases[] = {
      {SIGHUP, "SIGHUP"},
      {SIGINT, "SIGINT"},
      {SIGQUIT, "SIGQUIT"},
      {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},
      {SIGALRM, "SIGALRM"},
      {SIGTERM, "SIGTERM"},
      {SIGSTKFLT, "SIGSTKFLT"},
      {SIGXCPU, "SIGXCPU"},
      {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"},
      {SIGPROF, "SIGPROF"},
      {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},
      {SIGSYS, "SIGSYS"},
      {SIGRTMIN, "SIGRTMIN"},
      {SIGRTMIN + 1, "SIGRTMIN+1"},
      {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sandbox_.path("status.yaml").c_str());
    Process process(spec(withFiles({"--install", "--reboot", "1"})));
    ASSERT_TRUE(process.waitForStderr(waiting + "\n", kRunTimeout));
    process.signal(SIGPIPE);
    process.signal(c.signal);
    ProcessResult stopped = finish(process);

    EXPECT_EQ(stopped.signal, 0);
    EXPECT_EQ(stopped.exit_status, 128 + c.signal);
    std::vector<std::string> lines = logMessages(stopped.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
                ElementsAre("Wait interrupted by " + c.name + ", not rebooting.",
                            "Reboot not done: the status file records the system as not "
                            "rebooted."));
    EXPECT_EQ(sandbox_.readFile("status.yaml"),
              statusFileText(deployedAt(), {.Install = true}, {{"RpmPackagesInstall", {"htop"}}}));
  }
}

// Runs started together on one status file take turns: each waits for the lock, then reads what
// the others recorded. No record is lost, and no command runs twice.
TEST_F(EndToEndTest, RunsAtOnceTakeTurnsAndKeepEveryRecord) {
  sandbox_.writeFile("config.yaml", fullConfig("fedora"));
  ASSERT_EQ(run(withFiles({"--update"})).exit_status, 0);
  const std::string deployed_at = deployedAt();
  const std::regex waiting_line(
      "Waiting for another hostprep run \\(process [0-9]+\\) to finish\\.");
  auto finishAll = [&](std::vector<std::unique_ptr<Process>>& runs) {
    std::vector<ProcessResult> results;
    for (auto& process : runs) results.push_back(finish(*process));
    return results;
  };

  // One run holds the lock inside a tool call while the others arrive, so each of those waits,
  // says so, and then carries on.
  sandbox_.addGateRule("systemctl enable sshd.service");
  std::vector<std::unique_ptr<Process>> runs;
  runs.push_back(std::make_unique<Process>(spec(withFiles({"--units"}))));
  ASSERT_TRUE(runs.front()->waitForStderr("Enabling systemd unit 'sshd.service'.", kRunTimeout));
  for (const char* option : {"--repo", "--override", "--install", "--uninstall", "--images"}) {
    runs.push_back(std::make_unique<Process>(spec(withFiles({option}))));
  }
  for (size_t i = 1; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i]->waitForStderr("Waiting for another hostprep run (process ", kRunTimeout));
  }
  ASSERT_TRUE(sandbox_.releaseGate(kRunTimeout));
  std::vector<ProcessResult> results = finishAll(runs);
  // A waiting run names the holder, and names it again each time another run takes the lock
  // before it: never the same holder twice in a row.
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].exit_status, 0) << results[i].err;
    std::vector<std::string> waiting;
    for (const std::string& line : logMessages(results[i].err)) {
      if (std::regex_match(line, waiting_line)) waiting.push_back(line);
    }
    if (i == 0) {
      EXPECT_THAT(waiting, IsEmpty());
    } else {
      EXPECT_GE(waiting.size(), 1u) << results[i].err;
      EXPECT_EQ(std::adjacent_find(waiting.begin(), waiting.end()), waiting.end())
          << results[i].err;
    }
  }
  EXPECT_EQ(sandbox_.readFile("status.yaml"),
            statusFileText(deployed_at, recordedByAll(kFullItems), kFullItems));

  // Started together without a gate, the same switches twice each: every record kept, and each
  // command issued once. Trials with fresh records after the update.
  sandbox_.writeFile("rules", "");  // no gate any more
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    sandbox_.writeFile("status.yaml",
                       statusFileText(deployed_at, StatusFlags{.Update = true}, kFullItems));
    sandbox_.writeFile("calls.log", "");
    runs.clear();
    for (const char* option : {"--repo", "--units", "--images", "--repo", "--units", "--images"}) {
      runs.push_back(std::make_unique<Process>(spec(withFiles({option}))));
    }
    for (const ProcessResult& result : finishAll(runs)) EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(
        sandbox_.readFile("status.yaml"),
        statusFileText(deployed_at, recordedBy({"repo", "update", "units", "images"}, kFullItems),
                       kFullItems));
    Calls calls = sandbox_.calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(std::adjacent_find(calls.begin(), calls.end()), calls.end()) << "a command ran twice";
    // The repositories', the units' and the image's commands, once each.
    Calls expected = kUnitAndImageCalls;
    for (const auto& call : kDnfPackageCalls) {
      if (call[2] == "config-manager") expected.push_back(call);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
  }
}

class NoInternetTest : public EndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoInternetTest, RunsNoTaskAndStillReports) {
  QuietPort refusing(false);
  if (GetParam()) {
    endpoint_.setHandler([](const HttpRequest&) {
      HttpReply reply;
      reply.status = 503;
      return reply;
    });
  } else {
    host_.setProxy("http://" + refusing.address());
  }
  sandbox_.writeFile("config.yaml", fullConfig("fedora"));

  ProcessResult result = run(withFiles({"--all", "--reboot", "5"}));

  EXPECT_EQ(result.exit_status, 3);  // unfinished: a later run does the work
  EXPECT_THAT(logMessages(result.err),
              ElementsAreArray(
                  concat({{"OS variant: fedora", "Config version: 1.0", "No internet connection."},
                          reportLines(deployedAt(), StatusFlags{})})));
  // Offline only the host's read-only answers are asked for, to tell a finished host.
  for (const auto& call : sandbox_.calls()) EXPECT_TRUE(readOnlyCall(call)) << call.front();
  EXPECT_EQ(sandbox_.readFile("status.yaml"),
            statusFileText(deployedAt(), StatusFlags{}, kFullItems));
}

INSTANTIATE_TEST_SUITE_P(Probe, NoInternetTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "EndpointAnswers503" : "ProxyRefusesConnection";
                         });

// A host that reaches only its own mirrors: --probe-url sends the probe to the mirror, here
// straight to a loopback site with no proxy in the environment, or skips it, and the tasks run.
TEST_F(EndToEndTest, ProbeUrlAsksTheMirrorDirectlyOrSkipsTheProbe) {
  const std::string mirror = endpoint_.url("/fedora/releases/");
  const std::string host = "127.0.0.1:" + std::to_string(endpoint_.port());
  const struct {
    const char* why;
    std::vector<std::string> args;
    int answer;                              // the mirror's status
    std::vector<std::string> request_lines;  // what the mirror saw
    std::string probe_line;
    int exit_status;
  } cases[] = {
      {"the mirror answers",
       {"--probe-url", mirror},
       200,
       {"GET /fedora/releases/ HTTP/1.1"},
       "Internet connection is active.",
       0},
      {"the mirror answers 404",
       {"--probe-url", mirror},
       404,
       {"GET /fedora/releases/ HTTP/1.1"},
       "No internet connection.",
       3},
      {"the probe skipped",
       {"--probe-url="},
       200,
       {},
       "Connectivity probe skipped: --probe-url is empty.",
       0},
  };
  sandbox_.writeFile("config.yaml", "docker_images:\n  pull: [registry.example/app:1.0]\n");
  // Not pulled yet, so an offline run has work left.
  sandbox_.addExitRule(1, "docker image inspect *");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(sandbox_.path("status.yaml"));
    std::filesystem::remove(sandbox_.path("calls.log"));
    endpoint_.setHandler([&c](const HttpRequest&) {
      HttpReply reply;
      reply.status = c.answer;
      return reply;
    });
    const size_t seen_before = endpoint_.requests().size();
    std::vector<std::string> args = {"--images"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessSpec run_spec = spec(withFiles(args));
    // No proxy at all; should a skipped probe go out regardless, it would reach nothing.
    std::erase_if(run_spec.env,
                  [](const std::string& entry) { return entry.starts_with("HTTP_PROXY="); });

    ProcessResult result = host_.run(run_spec);

    EXPECT_EQ(result.exit_status, c.exit_status);
    const std::vector<std::string> messages = logMessages(result.err);
    ASSERT_GE(messages.size(), 3u) << result.err;
    EXPECT_EQ(messages[2], c.probe_line);
    std::vector<HttpRequest> seen = endpoint_.requests();
    seen.erase(seen.begin(), seen.begin() + seen_before);
    std::vector<std::string> request_lines;
    for (const HttpRequest& request : seen) {
      request_lines.push_back(request.request_line);
      EXPECT_EQ(request.host, host);
    }
    EXPECT_EQ(request_lines, c.request_lines);
    const Calls pulled = {{"docker", "pull", "registry.example/app:1.0"}};
    Calls changing = sandbox_.calls();
    std::erase_if(changing, readOnlyCall);
    EXPECT_EQ(changing, c.exit_status == 0 ? pulled : Calls{});
  }
}

// A host whose selected tasks are all recorded is done even offline: exit status 0, so that the
// service stops retrying it. With a reboot still due it is not.
TEST_F(EndToEndTest, OfflineHostWithNothingLeftToDoIsDone) {
  QuietPort refusing(false);
  host_.setProxy("http://" + refusing.address());
  sandbox_.writeFile("config.yaml", fullConfig("fedora"));
  const std::string recorded = statusFileText("2026-12-15T13:00:00Z", kEverySlotDone, kFullItems);
  const struct {
    std::vector<std::string> args;
    int exit_status;
  } cases[] = {
      {withFiles({"--all"}), 0},
      {withFiles({"--all", "--reboot", "5"}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    sandbox_.writeFile("status.yaml", recorded);

    ProcessResult result = run(c.args);

    EXPECT_EQ(result.exit_status, c.exit_status);
    std::vector<std::string> lines = {"OS variant: fedora", "Config version: 1.0",
                                      "No internet connection."};
    if (c.exit_status == 0)
      lines.push_back("Every task asked for is recorded; nothing is left to do.");
    EXPECT_THAT(
        logMessages(result.err),
        ElementsAreArray(concat({lines, reportLines("2026-12-15T13:00:00Z", kEverySlotDone)})));
    EXPECT_THAT(sandbox_.calls(), IsEmpty());
    EXPECT_EQ(sandbox_.readFile("status.yaml"), recorded);
  }
}

TEST_F(EndToEndTest, ConflictsEndTheRunBeforeTheProbe) {
  sandbox_.writeFile("config.yaml", R"(variant: fedora
version: 2
rpm_packages:
  install: [htop, jq]
  uninstall: [htop]
systemd_units:
  enable: [sshd.service]
  disable: [sshd.service]
)");

  ProcessResult result = run(withFiles({"--units"}));

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(
      logMessages(result.err),
      ElementsAreArray(std::vector<std::string>(
          {"OS variant: fedora", "Config version: 2.0",
           "Fatal: Package 'htop' is scheduled in 'install' and 'uninstall'; this may cause "
           "conflicts.",
           "Fatal: Unit 'sshd.service' is scheduled in 'disabled' and 'enabled'; this may cause "
           "conflicts.",
           "Duplication conflists found. To fix them, please resolve them and re-run the "
           "program."})));
  EXPECT_THAT(endpoint_.requests(), IsEmpty());
  EXPECT_THAT(sandbox_.calls(), IsEmpty());
  EXPECT_EQ(sandbox_.readFile("status.yaml"),
            statusFileText(deployedAt(), StatusFlags{}, kFullItems));
}

// A task that logged an error is not recorded, even when some of its items went through: the
// next run does it again, whole.
TEST_F(EndToEndTest, FailedCommandsAreLoggedAndNoTaskWithAFailureRecorded) {
  sandbox_.writeFile("config.yaml", R"(variant: fedora
version: 1
systemd_units:
  enable: [sshd.service]
docker_images:
  pull: [broken/image:1, registry.example/app:1.0]
)");
  sandbox_.addExitRule(1, "dnf -y -v update");
  sandbox_.addExitRule(3, "docker pull broken/*");
  sandbox_.removeTool("systemctl");

  ProcessResult result = run(withFiles({"--update", "--units", "--images"}));

  EXPECT_EQ(result.exit_status, 3);
  const StatusFlags
      nothing_recorded;  // one of the two pulls worked, which does not finish the task
  EXPECT_THAT(
      logMessages(result.err),
      ElementsAreArray(concat(
          {header("fedora"),
           {"Updating system...", "Error updating system: exit status 1",
            "Enabling systemd unit 'sshd.service'.",
            "Error enabling systemd unit: exec: \"systemctl\": executable file not "
            "found in $PATH",
            "Pulling Docker image 'broken/image:1'.", "Error pulling Docker image: exit status 3",
            "Pulling Docker image 'registry.example/app:1.0'."},
           reportLines(deployedAt(), nothing_recorded)})));
  EXPECT_THAT(sandbox_.calls(),
              ElementsAreArray(Calls({{"dnf", "-y", "-v", "update"},
                                      {"docker", "pull", "broken/image:1"},
                                      {"docker", "pull", "registry.example/app:1.0"}})));
  EXPECT_EQ(sandbox_.readFile("status.yaml"),
            statusFileText(deployedAt(), nothing_recorded, kFullItems));
}

// How each way a run can end shows in the exit status, for scripts, the playbook and the service.
// (The reboot waits real minutes; its two statuses are shown with a fake sleep in the driver's
// tests.)
TEST_F(EndToEndTest, ExitStatusTellsHowTheRunEnded) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string config;
    std::vector<std::pair<int, std::string>> exit_rules;  // stand-in calls that fail
    bool offline;
    int exit_status;
  } cases[] = {
      {"every task did its job", withFiles({"--all"}), fullConfig("fedora"), {}, false, 0},
      {"nothing left to do is no failure",
       withFiles({"--install", "--uninstall"}),
       "rpm_packages:\n  install: [tmux]\n  uninstall: [ed]\n",
       {},
       false,
       0},
      {"offline, nothing attempted", withFiles({"--all"}), fullConfig("fedora"), {}, true, 3},
      {"a failed install among tasks that worked",
       withFiles({"--all"}),
       fullConfig("fedora"),
       {{1, "dnf -y -v install *"}},
       false,
       3},
      {"a failed repository, the rest skipped by their switches",
       withFiles({"--repo"}),
       fullConfig("fedora"),
       {{1, "dnf -y config-manager --set-enabled *"}},
       false,
       3},
      {"conflicts end the run early",
       withFiles({"--all"}),
       "systemd_units:\n  enable: [a]\n  disable: [a]\n",
       {},
       false,
       1},
      {"an unreadable configuration ends the run early",
       {"--all", "--config", "missing.yaml"},
       "",
       {},
       false,
       1},
      {"a command-line error", {"--all", "--reboot", "soon"}, "", {}, false, 2},
      {"the usage screen", {"--help"}, "", {}, false, 0},
      {"no action", {"--verbose"}, "", {}, false, 0},
  };
  const std::string online_proxy = host_.proxy();
  QuietPort refusing(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    sandbox_.writeFile("config.yaml", c.config);
    sandbox_.writeFile("rules", "");
    for (const auto& [status, pattern] : c.exit_rules) sandbox_.addExitRule(status, pattern);
    std::filesystem::remove(sandbox_.path("status.yaml"));
    host_.setProxy(c.offline ? "http://" + refusing.address() : online_proxy);

    EXPECT_EQ(run(c.args).exit_status, c.exit_status);
  }
}

// No shell between the configuration and the tools: every name arrives as one argument.
TEST_F(EndToEndTest, NamesReachTheToolsAsSingleUnchangedArguments) {
  sandbox_.writeFile("config.yaml", R"(rpm_repositories:
  add: ["two words", "semi;colon $HOME *"]
docker_images:
  pull: ['back\slash', "quote\"d"]
)");

  ProcessResult result = run(withFiles({"--repo", "--images"}));

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(sandbox_.calls(),
              ElementsAreArray(
                  Calls({{"dnf", "-y", "config-manager", "--set-enabled", "two words"},
                         {"dnf", "-y", "config-manager", "--set-enabled", "semi;colon $HOME *"},
                         {"docker", "pull", "back\\slash"},
                         {"docker", "pull", "quote\"d"}})));
}

// Every list, with names a tool would take for options (each one reached its tool as one before:
// an install that added a repository and turned signature checks off, a removal that printed
// help and was recorded), names with control characters (a line break forged log lines) or
// characters that reorder a log line, and the empty name; in the package lists also patterns,
// groups, paths and version specs, which dnf and rpm -q read differently (a glob installed more
// than asked, an uninstall of one was skipped as "not installed" and recorded). The names that
// stay allowed are passed over.
constexpr char kNotNamesConfig[] = R"(variant: fedora
version: 1
rpm_repositories:
  add: ["--repofrompath=evil,file:///srv/repos/extras"]
  remove: ["-h", "fedora-cisco-openh264"]
rpm_packages:
  install:
    - "--repofrompath=evil,file:///srv/repos/extras"
    - --nogpgcheck
    - sample-fonts
    - "sample-h*"
    - "sample-jq = 1.0"
    - "@core"
    - /usr/bin/jq
    - ""
    - sample-jq-1.0-1
  uninstall: ["with blank", "\x7fdel", "sample-n?"]
  override:
    - from: -x
      to: "--version"
    - from: "sample-[ab]"
      to: "jq>=1.6"
systemd_units:
  enable: ["--now", "tab\there", "with blank.service", "/etc/systemd/system/a.service"]
  disable: ["-", "-\tboth"]
  mask: ["-H", "right\u202eleft"]
docker_images:
  pull: ["--all-tags", "line\nbreak", "nul\0byte", "a-b", "", "next\x85line"]
)";

std::string optionLine(const std::string& quoted, const std::string& list, int line) {
  return "Fatal: Name " + quoted + " in " + list + " (line " + std::to_string(line) +
         ") begins with \"-\"; a tool would take it for an option.";
}
std::string controlLine(const std::string& quoted, const std::string& list, int line) {
  return "Fatal: Name " + quoted + " in " + list + " (line " + std::to_string(line) +
         ") holds a control character; it would not reach the tool or the log as one name.";
}
// A name that dnf reads otherwise than rpm -q: "holds a blank; dnf would take it for a version
// spec, rpm -q for one package name.", the reason and dnf's reading given.
std::string packageLine(const std::string& quoted, const std::string& list, int line,
                        const std::string& reason, const std::string& reading) {
  return "Fatal: Name " + quoted + " in " + list + " (line " + std::to_string(line) + ") " +
         reason + "; dnf would take it for " + reading + ", rpm -q for one package name.";
}
std::string emptyLine(const std::string& list, int line) {
  return "Fatal: Name \"\" in " + list + " (line " + std::to_string(line) +
         ") is empty; it names nothing for a tool to act on.";
}
std::string layoutLine(const std::string& quoted, const std::string& list, int line,
                       const std::string& code_point) {
  return "Fatal: Name " + quoted + " in " + list + " (line " + std::to_string(line) + ") holds " +
         code_point + "; it would reorder or break the log line that shows it.";
}

enum class RefusalMode { kRun, kCheck, kJson };

class NotANameTest : public EndToEndTest, public ::testing::WithParamInterface<RefusalMode> {};

// The run, its preview and the run with a report all refuse the configuration before the probe
// and any tool, one line per name, and create nothing.
TEST_P(NotANameTest, EndsTheRunBeforeAnythingIsCreated) {
  sandbox_.writeFile("config.yaml", kNotNamesConfig);
  std::vector<std::string> args = withFiles({"--all", "--reboot", "1"});
  if (GetParam() == RefusalMode::kCheck) args.push_back("--check");
  if (GetParam() == RefusalMode::kJson) {
    args.push_back("--json");
    host_.allowStandardOutput();
  }

  ProcessResult result = run(args);

  EXPECT_EQ(result.exit_status, 1);
  const std::string extras = R"("--repofrompath=evil,file:///srv/repos/extras")";
  const std::vector<std::string> names = {
      optionLine(extras, "rpm_repositories.add", 4),
      optionLine(R"("-h")", "rpm_repositories.remove", 5),
      // In the run's order of the lists: the overrides before the installation.
      optionLine(R"("-x")", "rpm_packages.override.from", 19),
      optionLine(R"("--version")", "rpm_packages.override.to", 20),
      packageLine(R"("sample-[ab]")", "rpm_packages.override.from", 21,
                  R"(holds the glob character "[")", "a pattern"),
      packageLine(R"("jq>=1.6")", "rpm_packages.override.to", 22, R"(holds ">")", "a version spec"),
      "Fatal: Name " + extras +
          R"( in rpm_packages.install (line 8) begins with "-" and holds "="; a tool would take )"
          "it for an option.",
      optionLine(R"("--nogpgcheck")", "rpm_packages.install", 9),
      packageLine(R"("sample-h*")", "rpm_packages.install", 11, R"(holds the glob character "*")",
                  "a pattern"),
      packageLine(R"("sample-jq = 1.0")", "rpm_packages.install", 12, "holds a blank",
                  "a version spec"),
      packageLine(R"("@core")", "rpm_packages.install", 13, R"(begins with "@")",
                  "a group or module"),
      packageLine(R"("/usr/bin/jq")", "rpm_packages.install", 14, R"(begins with "/")",
                  "a file that a package provides"),
      emptyLine("rpm_packages.install", 15),
      packageLine(R"("with blank")", "rpm_packages.uninstall", 17, "holds a blank",
                  "a version spec"),
      controlLine(R"("\x7fdel")", "rpm_packages.uninstall", 17),
      packageLine(R"("sample-n?")", "rpm_packages.uninstall", 17, R"(holds the glob character "?")",
                  "a pattern"),
      optionLine(R"("--now")", "systemd_units.enable", 24),
      controlLine(R"("tab\there")", "systemd_units.enable", 24),
      optionLine(R"("-")", "systemd_units.disable", 25),
      "Fatal: Name \"-\\tboth\" in systemd_units.disable (line 25) begins with \"-\" and holds "
      "a control character; a tool would take it for an option.",
      optionLine(R"("-H")", "systemd_units.mask", 26),
      layoutLine(R"("right\u202eleft")", "systemd_units.mask", 26, "U+202E"),
      optionLine(R"("--all-tags")", "docker_images.pull", 28),
      controlLine(R"("line\nbreak")", "docker_images.pull", 28),
      controlLine(R"("nul\x00byte")", "docker_images.pull", 28),
      emptyLine("docker_images.pull", 28),
      layoutLine(R"("next\u0085line")", "docker_images.pull", 28, "U+0085"),
  };
  const std::string closing =
      "Invalid names found. A name may not be empty, begin with \"-\" or hold a control, format "
      "or line-breaking character, nor a package name be a pattern, a group, a path or a version "
      "spec; please correct them and re-run the program.";
  EXPECT_THAT(
      logMessages(result.err),
      ElementsAreArray(concat({{"OS variant: fedora", "Config version: 1.0"}, names, {closing}})));
  if (GetParam() == RefusalMode::kJson) {
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["exit_status"], 1);
    EXPECT_EQ(report["error"], closing);
    std::vector<std::string> findings;
    for (const nlohmann::json& finding : report["findings"]) {
      EXPECT_EQ(finding["kind"], "name");
      findings.push_back(finding["message"]);
    }
    EXPECT_THAT(findings, ElementsAreArray(names));
  }
  EXPECT_THAT(sandbox_.calls(), IsEmpty());
  EXPECT_THAT(endpoint_.requests(), IsEmpty());
  EXPECT_FALSE(sandbox_.exists("status.yaml"));
  EXPECT_FALSE(sandbox_.exists("status.yaml.lock"));
}

INSTANTIATE_TEST_SUITE_P(Modes, NotANameTest,
                         ::testing::Values(RefusalMode::kRun, RefusalMode::kCheck,
                                           RefusalMode::kJson),
                         [](const ::testing::TestParamInfo<RefusalMode>& info) {
                           switch (info.param) {
                             case RefusalMode::kRun:
                               return "Run";
                             case RefusalMode::kCheck:
                               return "Check";
                             case RefusalMode::kJson:
                               return "Json";
                           }
                           return "";
                         });

class VerbosityTest : public EndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VerbosityTest, ToolOutputReachesStandardErrorOnlyWhenVerbose) {
  bool verbose = GetParam();
  sandbox_.writeFile("config.yaml", "rpm_packages:\n  install: [htop]\n");
  std::vector<std::string> args = withFiles({"--update", "--install"});
  if (verbose) args.push_back("--verbose");

  ProcessResult result = run(args);

  EXPECT_EQ(result.exit_status, 0);
  // rpm -q is asked quietly even in verbose mode, so only dnf's output shows.
  std::vector<StderrLine> tool_output;
  if (verbose) tool_output = {{false, "dnf: stdout"}, {false, "dnf: stderr"}};
  std::vector<StderrLine> expected = {{true, "OS variant: "},
                                      {true, "Config version: 0.0"},
                                      {true, "Internet connection is active."},
                                      {true, "Updating system..."}};
  expected.insert(expected.end(), tool_output.begin(), tool_output.end());
  expected.insert(expected.end(),
                  {{true, "System updated!"}, {true, "Installing packages: 'htop'."}});
  expected.insert(expected.end(), tool_output.begin(), tool_output.end());
  expected.push_back({true, "All packages successfully installed."});
  StatusFlags done = {.Update = true, .Install = true};
  for (const std::string& line : reportLines(deployedAt(), done)) expected.push_back({true, line});
  EXPECT_THAT(splitStderr(result.err), ElementsAreArray(expected));
  EXPECT_THAT(sandbox_.calls(), ElementsAreArray(Calls({{"dnf", "-y", "-v", "update"},
                                                        {"rpm", "-q", "htop"},
                                                        {"dnf", "-y", "-v", "install", "htop"}})));
}

INSTANTIATE_TEST_SUITE_P(Modes, VerbosityTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Verbose" : "Quiet";
                         });

// The write after the system update is made to fail: the update's stand-in holds the run at a
// gate while the status file and its directory are made read-only, and the run is not root, so
// neither the temporary file nor the file itself can be written.
TEST_F(EndToEndTest, FailedStatusWriteEndsTheRunAndKeepsEarlierFlags) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run is made as another user";
  constexpr uid_t kNobody = 65534;
  sandbox_.writeFile("config.yaml", fullConfig("fedora"));
  ASSERT_EQ(::mkdir(sandbox_.path("state").c_str(), 0755), 0);
  sandbox_.addGateRule("dnf -y -v update");
  ASSERT_NO_FATAL_FAILURE(host_.useCopyOfBinary());
  sandbox_.chownTree(kNobody, kNobody);

  ProcessSpec unprivileged =
      spec({"--all", "--config", "config.yaml", "--status", "state/status.yaml"});
  unprivileged.uid = kNobody;
  unprivileged.gid = kNobody;
  Process process(unprivileged);
  ASSERT_TRUE(process.waitForStderr("Updating system...", kRunTimeout));
  ASSERT_EQ(::chmod(sandbox_.path("state/status.yaml").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(sandbox_.path("state").c_str(), 0555), 0);
  ASSERT_TRUE(sandbox_.releaseGate(10s));
  ProcessResult result = finish(process);

  EXPECT_EQ(result.exit_status, 1);
  std::string status_path = sandbox_.path("state/status.yaml");
  EXPECT_THAT(
      logMessages(result.err),
      ElementsAreArray(concat({header("fedora"),
                               {kPackageTaskLines.begin(), kPackageTaskLines.begin() + 6},
                               {"Error updating YAML file: error creating YAML file: open " +
                                status_path + ": permission denied"}})));
  EXPECT_THAT(sandbox_.calls(),
              ElementsAreArray(
                  Calls({{"dnf", "-y", "config-manager", "--set-enabled", "updates-testing"},
                         {"dnf", "-y", "config-manager", "--set-disabled", "fedora-cisco-openh264"},
                         {"dnf", "-y", "-v", "update"}})));
  EXPECT_EQ(sandbox_.readFile("state/status.yaml"),
            statusFileText(deployedAt("state/status.yaml"),
                           {.RepositoriesAdd = true, .RepositoriesRemove = true}, kFullItems));
}

struct CommandLineCase {
  std::string name;
  std::vector<std::string> args;
  int exit_status;
  std::string parser_message;  // written before the usage screen, without a time stamp
  bool no_action;              // "No action specified." is logged before the usage screen
};
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public EndToEndTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, ShowsTheUsageScreenAndTouchesNoFile) {
  const CommandLineCase& c = GetParam();
  sandbox_.writeFile("hostprep.yaml", fullConfig("fedora"));

  ProcessResult result = run(c.args);

  EXPECT_EQ(result.exit_status, c.exit_status);
  if (c.no_action) {
    EXPECT_TRUE(hasLogPrefix(result.err)) << result.err;
    EXPECT_EQ(result.err.substr(std::min<size_t>(20, result.err.size())),
              "No action specified.\n" + usageScreen(binary()));
  } else {
    std::string expected = c.parser_message.empty() ? "" : c.parser_message + "\n";
    EXPECT_EQ(result.err, expected + usageScreen(binary()));
  }
  EXPECT_FALSE(sandbox_.exists("hostprep-status.yaml"));
  EXPECT_THAT(sandbox_.calls(), IsEmpty());
  EXPECT_THAT(endpoint_.requests(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        CommandLineCase{
            "UnknownOption", {"-all", "-x"}, 2, "flag provided but not defined: -x", false},
        CommandLineCase{"RebootNotANumber",
                        {"--all", "--reboot", "5m"},
                        2,
                        "invalid value \"5m\" for flag -reboot: parse error",
                        false},
        CommandLineCase{"RebootWithoutValue",
                        {"--all", "--reboot"},
                        2,
                        "flag needs an argument: -reboot",
                        false},
        CommandLineCase{"ThreeDashes", {"---all"}, 2, "bad flag syntax: ---all", false},
        CommandLineCase{"BadSwitchValue",
                        {"--all=maybe"},
                        2,
                        "invalid boolean value \"maybe\" for -all: parse error",
                        false},
        CommandLineCase{"Help", {"-h"}, 0, "", false},
        CommandLineCase{"HelpWithValueBeforeAnAction", {"--help=x", "--all"}, 0, "", false},
        CommandLineCase{"NoArguments", {}, 0, "", true},
        CommandLineCase{"RebootAndVerboseAreNoActions", {"-reboot", "5", "-verbose"}, 0, "", true},
        CommandLineCase{"CheckWithoutAnAction",
                        {"--check", "--reboot", "5"},
                        2,
                        "-check needs an action switch: -all, -repo, -update, -override, "
                        "-install, -uninstall, -units or -images",
                        false},
        CommandLineCase{"PositionalArgument",
                        {"--units", "fedora.yaml"},
                        2,
                        "unexpected argument \"fedora.yaml\"",
                        false}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

struct EarlyErrorCase {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // ROOT stands for the sandbox
};
void PrintTo(const EarlyErrorCase& c, std::ostream* os) { *os << c.name; }

class EarlyErrorTest : public EndToEndTest, public ::testing::WithParamInterface<EarlyErrorCase> {};

TEST_P(EarlyErrorTest, EndsTheRunWithStatusOneAndCreatesNoStatusFile) {
  const EarlyErrorCase& c = GetParam();
  sandbox_.writeFile("config.yaml", fullConfig("fedora"));
  std::string message = c.message;
  message.replace(message.find("ROOT"), 4, sandbox_.root());

  ProcessResult result = run(c.args);

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(logMessages(result.err), ElementsAre(message));
  EXPECT_FALSE(sandbox_.exists("hostprep-status.yaml"));
  EXPECT_THAT(sandbox_.calls(), IsEmpty());
  EXPECT_THAT(endpoint_.requests(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, EarlyErrorTest,
    ::testing::Values(
        EarlyErrorCase{"MissingConfig",
                       {"--all"},
                       "Error reading config: open ROOT/hostprep.yaml: no such file or directory"},
        EarlyErrorCase{"StatusPathThroughARegularFile",
                       {"--all", "--config", "config.yaml", "--status", "config.yaml/status.yaml"},
                       "Error reading status file: open ROOT/config.yaml/status.yaml: not a "
                       "directory"}),
    [](const ::testing::TestParamInfo<EarlyErrorCase>& info) { return info.param.name; });

TEST_F(EndToEndTest, InvalidStatusFileEndsTheRunAndIsLeftAsItWas) {
  sandbox_.writeFile("config.yaml", fullConfig("fedora"));
  const std::string invalid = "system:\n    rebooted: 1\n";
  sandbox_.writeFile("status.yaml", invalid);

  ProcessResult result = run(withFiles({"--all"}));

  EXPECT_EQ(result.exit_status, 1);
  // The reader's error spans two lines; only the first is a log line.
  std::vector<StderrLine> lines = splitStderr(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[0], (StderrLine{true, "Error reading status file: yaml: unmarshal errors:"}));
  EXPECT_FALSE(lines[1].stamped);
  EXPECT_THAT(lines[1].text, StartsWith("  line 2: cannot unmarshal !!int `1` into "));
  EXPECT_EQ(sandbox_.readFile("status.yaml"), invalid);
  EXPECT_THAT(sandbox_.calls(), IsEmpty());
}

}  // namespace
}  // namespace hostprep::testing
