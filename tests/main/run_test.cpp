#include "main/run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checks/fleet_lock.h"
#include "common/logger.h"
#include "config/status.h"
#include "runner/host_queries.h"
#include "support/environment.h"
#include "support/fake_runner.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "support/written_forms.h"

namespace hostprep {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeRunner;
using ::testing::HasSubstr;
using testing::RunCall;

constexpr std::string_view kEverything = R"(variant: rhel
version: 2
rpm_repositories:
  add: [extras]
  remove: [old]
rpm_packages:
  install: [htop]
  uninstall: [nano]
  override:
    - {from: vim-minimal, to: vim-enhanced}
systemd_units:
  enable: [sshd.service]
  disable: [cups.service]
  mask: [bluetooth.service]
docker_images:
  pull: [busybox]
)";

// What each slot of kEverything lists: its ledger entry once recorded (an empty one for a slot
// it does not name).
const std::vector<testing::LedgerEntry> kEverythingItems = testing::everySlotsItems({
    {"RpmRepositoriesAdd", {"extras"}},
    {"RpmRepositoriesRemove", {"old"}},
    {"RpmPackagesOverride", {}, {{"vim-minimal", "vim-enhanced"}}},
    {"RpmPackagesInstall", {"htop"}},
    {"RpmPackagesUninstall", {"nano"}},
    {"SystemdUnitsEnable", {"sshd.service"}},
    {"SystemdUnitsDisable", {"cups.service"}},
    {"SystemdUnitsMask", {"bluetooth.service"}},
    {"DockerImagesPull", {"busybox"}},
});

// The package tools of a dnf 4 host, or of Fedora CoreOS, whatever this machine's dnf is.
PackageTools dnf4Host(bool fcos) { return fcos ? PackageTools::kOstree : PackageTools::kDnf; }

// Drives run() against a fake host: a temporary working directory holding the configuration and
// status file, a recording runner, a scripted probe and a recording sleep.
class RunTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    // Everything installed is scripted per test; by default nothing is.
    runner_.onProgram("rpm", testing::notInstalled());
  }

  void writeFile(const std::string& name, std::string_view content) {
    testing::writeFile(path(name), content);
  }

  std::string readFile(const std::string& name) { return testing::readFile(path(name)); }

  int runWith(std::vector<std::string> args) {
    args.insert(args.begin(), "hostprep");
    Host host{runner_,
              [this](const std::string& url) {
                probed_.push_back(url);
                return online_;
              },
              [this](std::chrono::seconds wait) {
                sleeps_.push_back(wait);
                return wait_signal_;
              },
              [this]() -> Result<std::string> { return dir_; }, dnf4Host};
    host.clock = [this] { return now_; };
    host.fleetLock = [this](const FleetLockCall& call) {
      lock_calls_.push_back(call);
      if (lock_answers_.empty()) return Result<FleetLockAnswer>(Error{"no stand-in answer"});
      Result<FleetLockAnswer> answer = lock_answers_.front();
      if (lock_answers_.size() > 1) lock_answers_.erase(lock_answers_.begin());
      return answer;
    };
    host.machineId = [this] { return machine_id_; };
    host.readFilesIn = read_files_;
    host.bootId = [this] { return boot_id_; };
    return run(args, host);
  }

  // The status file's flags as a record, read back through the status file code.
  ConfigInit status() {
    Result<ConfigInit> record = decodeConfigInit(readFile("hostprep-status.yaml"));
    EXPECT_TRUE(record.ok()) << record.error().text;
    return record.ok() ? *record : ConfigInit{};
  }

  std::vector<std::string> programsCalled() const {
    std::vector<std::string> programs;
    for (const RunCall& call : runner_.calls()) {
      if (call.program != "rpm") programs.push_back(call.program + " " + call.args.front());
    }
    return programs;
  }

  FakeRunner runner_;
  Status online_;
  std::vector<std::string> probed_;  // the addresses the probe was asked for
  int wait_signal_ = 0;              // the signal that cuts every wait short, if any
  std::vector<std::chrono::seconds> sleeps_;
  std::time_t now_ = 1714550400;  // the host's clock: 2024-05-01 08:00:00 UTC
  // The reboot lock server: its answers in turn (the last one repeats), and what it was asked.
  std::vector<Result<FleetLockAnswer>> lock_answers_;
  std::vector<FleetLockCall> lock_calls_;
  Result<std::string> machine_id_ = std::string("0123456789abcdef0123456789abcdef\n");
  // The boot the host runs in; a test that plays a reboot sets a new one.
  Result<std::string> boot_id_ = std::string(kFirstBoot);
  static constexpr std::string_view kFirstBoot = "5f1a7d0e-93c2-4b8e-a1d4-2c6f0e9b7a31";
  static constexpr std::string_view kSecondBoot = "c2e09b4f-1d7a-4f63-8e25-b90a3d6c1f48";
  static constexpr std::string_view kThirdBoot = "e7b3c1d9-0a4f-4e2b-9c68-3f5d1a7e2b90";
  // The host's files that list more names for the reboot list; none unless a test sets it.
  std::function<Result<std::vector<std::string>>(const std::string&, std::string_view)>
      read_files_ = nullptr;
  testing::LogCapture log_capture_;
  // What was logged, without the time stamps and the line ends.
  const std::vector<std::string>& log_ = log_capture_.messages();
};

TEST_F(RunTest, FirstRunDoesEverySlotInOrderAndRecordsEach) {
  writeFile("hostprep.yaml", kEverything);
  runner_.onCall("rpm", {"-q", "nano"}, {});  // installed, so it is removed

  EXPECT_EQ(runWith({"--all"}), 0);

  EXPECT_THAT(programsCalled(), ElementsAre("dnf -y", "dnf -y", "dnf -y", "dnf -y", "dnf -y",
                                            "dnf -y", "systemctl enable", "systemctl disable",
                                            "systemctl mask", "docker pull"));
  ConfigInit recorded = status();
  const testing::StatusFlags done = testing::recordedByAll(kEverythingItems);
  EXPECT_EQ(readFile("hostprep-status.yaml"),
            testing::statusFileText(recorded.System.DeployedAt, done, kEverythingItems));
  EXPECT_EQ(log_.front(), "OS variant: rhel");
  EXPECT_EQ(log_[1], "Config version: 2.0");
  EXPECT_EQ(log_[2], "Internet connection is active.");
  ASSERT_GE(log_.size(), testing::kReportLineCount);
  std::vector<std::string> tail(log_.end() - testing::kReportLineCount, log_.end());
  EXPECT_THAT(tail, ElementsAreArray(testing::reportLines(recorded.System.DeployedAt, done)));
  EXPECT_TRUE(sleeps_.empty());
}

// The run reads the time from the host's clock alone: the status file it creates is deployed
// then, and every line it logs is stamped then. Once it is over, the log's clock is the one it
// had before.
TEST_F(RunTest, TheHostsClockDatesTheStatusFileAndStampsTheLog) {
  testing::SavedEnvironment saved_tz({"TZ"});
  testing::setTimeZone("UTC");
  writeFile("hostprep.yaml", kEverything);

  EXPECT_EQ(runWith({"--repo"}), 0);

  EXPECT_EQ(status().System.DeployedAt, "2024-05-01T08:00:00Z");
  ASSERT_THAT(log_, ::testing::Contains("- Deployed at: 2024-05-01T08:00:00Z"));
  for (const std::string& line : log_capture_.lines()) {
    EXPECT_THAT(line, ::testing::StartsWith("2024/05/01 08:00:00 "));
  }
  log_capture_.clear();
  logLine("after the run");
  EXPECT_THAT(log_capture_.lines(), ElementsAre("1970/01/01 00:00:00 after the run\n"));
}

TEST_F(RunTest, RecordedSlotsAreSkippedAndUnselectedSlotsNeverRun) {
  writeFile("hostprep.yaml", kEverything);
  writeFile(
      "hostprep-status.yaml",
      "rpm_repositories:\n  add: true\nledger: {covered: {rpm_repositories: {add: [extras]}}}\n");

  EXPECT_EQ(runWith({"-repo", "-images", "-units=false"}), 0);

  EXPECT_THAT(programsCalled(), ElementsAre("dnf -y", "docker pull"));
  EXPECT_THAT(runner_.calls().front().args,
              ElementsAre("-y", "config-manager", "--set-disabled", "old"));
  EXPECT_TRUE(status().RpmRepositories.Remove);
  EXPECT_FALSE(status().SystemdUnits.Enable);
}

TEST_F(RunTest, TaskWithoutProgressIsNotRecorded) {
  writeFile("hostprep.yaml", "docker_images:\n  pull: [a]\n");
  runner_.onProgram("docker", Error{"exit status 1"});

  EXPECT_EQ(runWith({"-images", "-update", "-reboot", "5"}), 0);  // handed over to the reboot

  EXPECT_FALSE(status().DockerImages.Pull);
  EXPECT_TRUE(status().RpmPackages.Update);  // the update succeeded: package work, so a reboot
  EXPECT_EQ(sleeps_.size(), 1u);
}

TEST_F(RunTest, RebootDecisionFiresBeforeUnitsOnEarlierPackageWork) {
  writeFile("hostprep.yaml", kEverything);
  writeFile("hostprep-status.yaml", "rpm_packages:\n  update: true\n");

  EXPECT_EQ(runWith({"-units", "-reboot", "5"}), 0);

  EXPECT_THAT(runner_.calls(), ElementsAre(RunCall{"systemctl", {"reboot"}, false}));
  EXPECT_THAT(sleeps_, ElementsAre(std::chrono::seconds(300)));
  EXPECT_TRUE(status().System.Rebooted);
  EXPECT_EQ(log_.back(), "Waiting 5 minutes before rebooting.");

  // The run after the reboot, in a new boot, goes on with the units and never reboots again.
  runner_ = FakeRunner{};
  log_capture_.clear();
  boot_id_ = std::string(kSecondBoot);
  EXPECT_EQ(runWith({"-units", "-reboot", "5"}), 0);
  EXPECT_THAT(programsCalled(),
              ElementsAre("systemctl enable", "systemctl disable", "systemctl mask"));
  EXPECT_EQ(sleeps_.size(), 1u);
  EXPECT_EQ(log_.back(), testing::kReportLastLine);
}

TEST_F(RunTest, RebootDecisionIgnoresNonPackageFlagsAndRecordedReboots) {
  const struct {
    const char* status;
    const char* why;
  } cases[] = {
      {"rpm_repositories:\n  add: true\nsystemd_units:\n  enable: true\n", "no package flag"},
      {"system:\n  rebooted: true\nrpm_packages:\n  install: true\n", "already rebooted"},
  };
  writeFile("hostprep.yaml", "");
  for (const auto& c : cases) {
    writeFile("hostprep-status.yaml", c.status);
    EXPECT_EQ(runWith({"-units", "-reboot", "1"}), 0) << c.why;
    EXPECT_TRUE(sleeps_.empty()) << c.why;
    EXPECT_EQ(log_.back(), testing::kReportLastLine) << c.why;
  }
  writeFile("hostprep-status.yaml", "rpm_packages:\n  override: true\n");
  EXPECT_EQ(runWith({"-units"}), 0);
  EXPECT_TRUE(sleeps_.empty()) << "a zero delay never reboots";
}

TEST_F(RunTest, OfflineRunRunsNoSlotButReports) {
  writeFile("hostprep.yaml", kEverything);
  writeFile("hostprep-status.yaml", "rpm_packages:\n  update: yes\n");
  online_ = Error{"GET http://example.com: Could not resolve host: example.com"};

  EXPECT_EQ(runWith({"--all", "--reboot", "3"}), 3);

  EXPECT_TRUE(runner_.calls().empty());
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(log_[2], "No internet connection.");
  EXPECT_THAT(std::vector<std::string>(log_.begin() + 3, log_.end()),
              ElementsAreArray(testing::reportLines("", {.Update = true})));
}

// The probe asks for the address of --probe-url, the public site unless one is given; an empty
// one skips the probe and the tasks run, offline or not. The preview probes the same way.
TEST_F(RunTest, ProbeAsksForTheGivenAddressOrIsSkipped) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> probed;
    std::string line;  // the one after the variant and version
  } cases[] = {
      {{"--images"}, {"http://example.com"}, "Internet connection is active."},
      {{"--images", "--probe-url", "http://mirror.internal/fedora/"},
       {"http://mirror.internal/fedora/"},
       "Internet connection is active."},
      {{"--images", "--probe-url="}, {}, "Connectivity probe skipped: --probe-url is empty."},
      {{"--check", "--images", "--probe-url", "http://mirror.internal/"},
       {"http://mirror.internal/"},
       "Internet connection is active."},
      {{"--check", "--images", "--probe-url", ""},
       {},
       "Connectivity probe skipped: --probe-url is empty."},
  };
  writeFile("hostprep.yaml", "docker_images:\n  pull: [busybox]\n");
  for (const auto& c : cases) {
    const bool preview = c.args.front() == "--check";
    SCOPED_TRACE(c.args.back());
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    runner_ = FakeRunner{};
    probed_.clear();
    log_capture_.clear();

    EXPECT_EQ(runWith(c.args), preview ? 3 : 0);

    EXPECT_EQ(probed_, c.probed);
    ASSERT_GE(log_.size(), 3u);
    EXPECT_EQ(log_[2], c.line);
    if (!preview) {
      EXPECT_THAT(programsCalled(), ElementsAre("docker pull"));
      EXPECT_TRUE(status().DockerImages.Pull);
    }
  }
  // Skipped, the probe's answer does not matter: a host that reaches only its mirrors works.
  std::filesystem::remove(dir_ + "/hostprep-status.yaml");
  runner_ = FakeRunner{};
  online_ = Error{"GET http://example.com: Could not resolve host: example.com"};
  EXPECT_EQ(runWith({"--images", "--probe-url="}), 0);
  EXPECT_THAT(programsCalled(), ElementsAre("docker pull"));
}

// Offline, a host on which a run could do nothing more is done: exit status 0, as a run online
// would end. One with a selected slot or a due reboot still to do stays unfinished.
TEST_F(RunTest, OfflineRunExitsZeroWhenNothingIsLeftToDo) {
  testing::StatusFlags every_slot_rebooted = testing::kEverySlotDone;
  every_slot_rebooted.Rebooted = true;
  const std::string every_slot =
      testing::statusFileText("", testing::kEverySlotDone, kEverythingItems);
  const std::string rebooted = testing::statusFileText("", every_slot_rebooted, kEverythingItems);
  const std::string units_recorded =
      testing::statusFileText("", testing::slotsDoneOf({"units"}), kEverythingItems);
  const struct {
    const char* why;
    std::string status;
    std::vector<std::string> args;
    int exit_status;
  } cases[] = {
      {"every slot recorded", every_slot, {"--all"}, 0},
      {"every slot recorded, the reboot due", every_slot, {"--all", "--reboot", "5"}, 3},
      {"every slot and the reboot recorded", rebooted, {"--all", "--reboot", "5"}, 0},
      // A repair that could not ask the host cannot say that it matches.
      {"every slot recorded, a repair", every_slot, {"--all", "--repair"}, 3},
      {"the selected slots recorded, no package work to reboot for",
       units_recorded,
       {"--units", "--reboot", "5"},
       0},
      {"a selected slot not recorded", units_recorded, {"--units", "--images"}, 3},
      {"nothing recorded", "", {"--repo"}, 3},
  };
  writeFile("hostprep.yaml", kEverything);
  online_ = Error{"GET http://example.com: Could not resolve host: example.com"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    writeFile("hostprep-status.yaml", c.status);
    log_capture_.clear();

    EXPECT_EQ(runWith(c.args), c.exit_status);

    EXPECT_TRUE(runner_.calls().empty());
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_EQ(log_[2], "No internet connection.");
    EXPECT_EQ(log_[3], c.exit_status == 0
                           ? "Every task asked for is recorded; nothing is left to do."
                           : std::string(testing::kReportFirstLine));
    EXPECT_EQ(log_.back(), testing::kReportLastLine);
  }
}

// A reboot asked for and held back after failed package work says so, once, and why; where no
// reboot was asked for, or one is recorded already, there is nothing to hold back.
TEST_F(RunTest, AHeldBackRebootIsLoggedWithTheFailedPackageWork) {
  const struct {
    const char* why;
    std::string status;
    std::vector<std::string> args;
    std::vector<RunCall> failing;
    const char* line;  // nullptr: no such line
  } cases[] = {
      {"a failed installation",
       "",
       {"--all", "--reboot", "1"},
       {{"dnf", {"-y", "-v", "install", "htop"}}},
       "Reboot held back: package work failed in this run (rpm_packages.install); a later run "
       "finishes it, then reboots."},
      {"a failed update and removal",
       "",
       {"--update", "--uninstall", "--units", "--reboot", "1"},
       {{"dnf", {"-y", "-v", "update"}}, {"dnf", {"-y", "-v", "remove", "nano"}}},
       "Reboot held back: package work failed in this run (rpm_packages.update, "
       "rpm_packages.uninstall); a later run finishes it, then reboots."},
      {"no reboot asked for", "", {"--all"}, {{"dnf", {"-y", "-v", "install", "htop"}}}, nullptr},
      {"the reboot recorded already",
       "system: {rebooted: true}\n",
       {"--all", "--reboot", "1"},
       {{"dnf", {"-y", "-v", "install", "htop"}}},
       nullptr},
  };
  writeFile("hostprep.yaml", kEverything);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    writeFile("hostprep-status.yaml", c.status);
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    runner_.onCall("rpm", {"-q", "nano"}, {});
    for (const RunCall& call : c.failing)
      runner_.onCall(call.program, call.args, Error{"exit status 1"});
    log_capture_.clear();

    EXPECT_EQ(runWith(c.args), 3);

    EXPECT_TRUE(sleeps_.empty());
    const auto held_back = std::find_if(log_.begin(), log_.end(), [](const std::string& line) {
      return line.starts_with("Reboot held back");
    });
    if (c.line == nullptr) {
      EXPECT_EQ(held_back, log_.end());
      continue;
    }
    ASSERT_NE(held_back, log_.end());
    EXPECT_EQ(*held_back, c.line);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), *held_back), 1);
    // Before the units, where the reboot would have come.
    EXPECT_EQ(*(held_back + 1), "Enabling systemd unit 'sshd.service'.");
  }
}

// The end-to-end tests show each way a run ends with its exit status; these are the ones that
// need a fake sleep or a look at what was recorded.
TEST_F(RunTest, RebootHandedOverExitsZeroAndARefusedRebootOne) {
  writeFile("hostprep.yaml", kEverything);
  EXPECT_EQ(runWith({"--update", "--reboot", "1"}), 0);
  EXPECT_EQ(log_.back(), "Waiting 1 minutes before rebooting.");

  std::filesystem::remove(dir_ + "/hostprep-status.yaml");
  runner_.onCall("systemctl", {"reboot"}, Error{"exit status 1"});
  log_capture_.clear();
  EXPECT_EQ(runWith({"--update", "--reboot", "1"}), 1);
  EXPECT_THAT(std::vector<std::string>(log_.end() - 2, log_.end()),
              ElementsAre("Error rebooting the system: exit status 1",
                          "Reboot not done: the status file records the system as not rebooted."));
  EXPECT_FALSE(status().System.Rebooted);  // recorded before the command, taken back after it
  EXPECT_TRUE(status().RpmPackages.Update);
}

TEST_F(RunTest, UnfinishedRunRecordsWhatWorked) {
  writeFile("hostprep.yaml", kEverything);
  runner_.onCall("dnf", {"-y", "-v", "install", "htop"}, Error{"exit status 1"});

  EXPECT_EQ(runWith({"--all"}), 3);

  EXPECT_EQ(log_.back(), testing::kReportLastLine);
  EXPECT_FALSE(status().RpmPackages.Install);
  EXPECT_TRUE(status().RpmPackages.Update);
  EXPECT_TRUE(status().DockerImages.Pull);
}

// Each task that walks a list, with one item failing: the slot is not recorded, the run says it
// is unfinished, and the next run does the whole slot again, then records it.
TEST_F(RunTest, ASlotWithAFailedItemIsLeftUnrecordedAndDoneAgainWhole) {
  const struct {
    const char* config;
    const char* option;
    std::string_view status_key;
    RunCall good;  // an item that works
    RunCall bad;   // the item that fails the first time
    const char* error_line;
  } cases[] = {
      {"systemd_units:\n  enable: [good.service, bad.service]\n",
       "-units",
       "SystemdUnitsEnable",
       {"systemctl", {"enable", "good.service"}},
       {"systemctl", {"enable", "bad.service"}},
       "Error enabling systemd unit: exit status 1"},
      {"rpm_repositories:\n  add: [good, bad]\n",
       "-repo",
       "RpmRepositoriesAdd",
       {"dnf", {"-y", "config-manager", "--set-enabled", "good"}},
       {"dnf", {"-y", "config-manager", "--set-enabled", "bad"}},
       "Error enabling repository 'bad': exit status 1"},
      {"docker_images:\n  pull: [good, bad]\n",
       "-images",
       "DockerImagesPull",
       {"docker", {"pull", "good"}},
       {"docker", {"pull", "bad"}},
       "Error pulling Docker image: exit status 1"},
      {"rpm_packages:\n  override:\n    - {from: a, to: good}\n    - {from: b, to: bad}\n",
       "-override",
       "RpmPackagesOverride",
       {"dnf", {"-y", "swap", "a", "good"}},
       {"dnf", {"-y", "swap", "b", "bad"}},
       "Error installing package 'bad': exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_key);
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    writeFile("hostprep.yaml", c.config);
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    runner_.onCall(c.bad.program, c.bad.args, Error{"exit status 1"});
    log_capture_.clear();

    EXPECT_EQ(runWith({c.option}), 3);
    EXPECT_THAT(log_, ::testing::Contains(c.error_line));
    EXPECT_EQ(log_.back(), testing::kReportLastLine);
    ConfigInit first = status();
    EXPECT_FALSE(findStatusFlag(c.status_key)->flag(first));

    // The retry: the fault is gone, and both items are asked for again.
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    EXPECT_EQ(runWith({c.option}), 0);
    EXPECT_THAT(runner_.calls(), ::testing::IsSupersetOf({RunCall{c.good.program, c.good.args},
                                                          RunCall{c.bad.program, c.bad.args}}));
    ConfigInit second = status();
    EXPECT_TRUE(findStatusFlag(c.status_key)->flag(second));
  }
}

TEST_F(RunTest, FailedPackageWorkHoldsTheRebootBackUntilARunFinishesIt) {
  writeFile("hostprep.yaml", kEverything);
  runner_.onCall("dnf", {"-y", "-v", "install", "htop"}, Error{"exit status 1"});

  EXPECT_EQ(runWith({"--all", "--reboot", "1"}), 3);

  EXPECT_TRUE(sleeps_.empty());
  EXPECT_THAT(programsCalled(), ::testing::Not(::testing::Contains("systemctl reboot")));
  // The run goes on as when no reboot is due: units and images, the report, "Done!".
  EXPECT_THAT(programsCalled(), ::testing::Contains("docker pull"));
  EXPECT_EQ(log_.back(), testing::kReportLastLine);
  EXPECT_TRUE(status().RpmPackages.Update);
  EXPECT_FALSE(status().RpmPackages.Install);
  EXPECT_FALSE(status().System.Rebooted);

  // The retry installs the package and then reboots.
  runner_ = FakeRunner{};
  runner_.onProgram("rpm", testing::notInstalled());
  EXPECT_EQ(runWith({"--all", "--reboot", "1"}), 0);
  EXPECT_THAT(programsCalled(), ElementsAre("dnf -y", "systemctl reboot"));
  EXPECT_EQ(sleeps_.size(), 1u);
  EXPECT_TRUE(status().RpmPackages.Install);
  EXPECT_TRUE(status().System.Rebooted);
}

// A repair's package work never brings a reboot of its own: on a rebooted host it only says that
// one may be needed; a failed repair holds a due reboot back as any failed package work does, and
// a repair that worked leaves the decision to the record, as in a run without --repair.
TEST_F(RunTest, RepairedPackageWorkAndTheReboot) {
  const struct {
    const char* why;
    bool rebooted;
    bool install_fails;
    int exit_status;
    std::size_t sleeps;
    bool may_be_needed;
    bool install_after;
  } cases[] = {
      {"rebooted host, repair worked", true, false, 0, 0, true, true},
      {"rebooted host, repair failed", true, true, 3, 0, false, false},
      {"not rebooted, repair failed: held back", false, true, 3, 0, false, false},
      {"not rebooted, repair worked: the record is due", false, false, 0, 1, false, true},
  };
  writeFile("hostprep.yaml", "variant: rhel\nversion: 2\nrpm_packages:\n  install: [htop]\n");
  for (const auto& c : cases) {
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    // The drift query's answer: removed by hand since it was recorded.
    runner_.onQuery("rpm", {"-q", "htop"}, CommandOutput{1, "package htop is not installed\n"});
    if (c.install_fails) {
      runner_.onCall("dnf", {"-y", "-v", "install", "htop"}, Error{"exit status 1"});
    }
    sleeps_.clear();
    log_capture_.clear();
    writeFile("hostprep-status.yaml", std::string("system:\n  rebooted: ") +
                                          (c.rebooted ? "true" : "false") +
                                          "\nrpm_packages:\n  install: true\n"
                                          "ledger: {covered: {rpm_packages: {install: [htop]}}}\n");

    EXPECT_EQ(runWith({"--install", "--repair", "--reboot", "5"}), c.exit_status) << c.why;

    EXPECT_EQ(sleeps_.size(), c.sleeps) << c.why;
    EXPECT_EQ(
        std::count(log_.begin(), log_.end(), "package work was repaired; a reboot may be needed"),
        c.may_be_needed ? 1 : 0)
        << c.why;
    EXPECT_EQ(status().RpmPackages.Install, c.install_after) << c.why;
    EXPECT_EQ(status().System.Rebooted, c.rebooted || c.sleeps > 0) << c.why;
  }
}

// On Fedora CoreOS adding a remote without its address always fails; the host must still reboot
// into the packages it layered.
TEST_F(RunTest, AFailedRepositoryStepAloneDoesNotHoldTheRebootBack) {
  writeFile("hostprep.yaml", "variant: fcos\nrpm_repositories:\n  add: [extras]\n");
  runner_.onProgram("ostree", Error{"exit status 1"});

  EXPECT_EQ(runWith({"--repo", "--update", "--reboot", "2"}), 0);

  EXPECT_THAT(sleeps_, ElementsAre(std::chrono::seconds(120)));
  EXPECT_FALSE(status().RpmRepositories.Add);
  EXPECT_TRUE(status().RpmPackages.Update);
  EXPECT_TRUE(status().System.Rebooted);
}

TEST_F(RunTest, ASignalDuringTheWaitTakesTheRebootRecordBack) {
  writeFile("hostprep.yaml", kEverything);
  for (const auto& [signal, name] :
       {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    runner_ = FakeRunner{};
    log_capture_.clear();
    wait_signal_ = signal;

    EXPECT_EQ(runWith({"--update", "--units", "--reboot", "1"}), 128 + signal);

    EXPECT_THAT(programsCalled(), ElementsAre("dnf -y"));  // no reboot, and no unit work
    EXPECT_THAT(std::vector<std::string>(log_.end() - 3, log_.end()),
                ElementsAre("Waiting 1 minutes before rebooting.",
                            std::string("Wait interrupted by ") + name + ", not rebooting.",
                            "Reboot not done: the status file records the system as not "
                            "rebooted."));
    EXPECT_FALSE(status().System.Rebooted);
    EXPECT_TRUE(status().RpmPackages.Update);
  }
}

// The locks on the shutdown are asked for when the reboot is due, before it is recorded: one that
// blocks it names its holder, records nothing, reboots nothing and lets the units run, as a
// held-back reboot does; one that only delays it, or a logind that cannot be asked, is told and
// the reboot goes on. The caller's reboot is blocked the same way.
TEST_F(RunTest, AShutdownLockIsNamedBeforeTheRebootIsRecorded) {
  const Command asked = inhibitorsCommand();
  const std::string list = R"j({"type":"a(ssssuu)","data":[[)j";
  struct Case {
    const char* why;
    std::vector<std::string> reboot_args;
    Result<CommandOutput> answer;
    int exit_status;
    const char* line;
  };
  const Case cases[] = {
      {"a blocking lock",
       {"--reboot", "1"},
       CommandOutput{0, list + R"j(["shutdown:sleep","backup","copying /srv","block",0,4242]]]})j"},
       3,
       "Reboot blocked by \"backup\" (process 4242): copying /srv; a later run reboots."},
      {"a blocking lock, the caller reboots",
       {"--reboot", "1", "--reboot-by-caller"},
       CommandOutput{0, list + R"j(["shutdown","backup","copying /srv","block",0,4242]]]})j"},
       3,
       "Reboot blocked by \"backup\" (process 4242): copying /srv; a later run reboots."},
      {"a delaying lock",
       {"--reboot", "1"},
       CommandOutput{0, list + R"j(["shutdown","nm","networks down","delay",0,812]]]})j"},
       0,
       "Shutdown delayed by \"nm\" (process 812): networks down (delay); logind holds the "
       "shutdown for it up to its InhibitDelayMaxSec."},
      {"no logind",
       {"--reboot", "1"},
       CommandOutput{1, "", "Failed to connect to bus: No such file or directory"},
       0,
       "Shutdown inhibitors cannot be asked (busctl --json=short call org.freedesktop.login1 "
       "/org/freedesktop/login1 org.freedesktop.login1.Manager ListInhibitors: exit status 1 "
       "(Failed to connect to bus: No such file or directory)); the reboot goes on as asked."},
  };
  writeFile("hostprep.yaml", kEverything);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    runner_.onQuery(asked.program, asked.args, c.answer);
    log_capture_.clear();
    sleeps_.clear();
    std::vector<std::string> args = {"--update", "--units"};
    args.insert(args.end(), c.reboot_args.begin(), c.reboot_args.end());

    EXPECT_EQ(runWith(args), c.exit_status);

    EXPECT_THAT(log_, ::testing::Contains(c.line));
    EXPECT_EQ(runner_.queries().size(), 1u);
    const bool blocked = c.exit_status == 3;
    EXPECT_EQ(status().System.Rebooted, !blocked);
    if (blocked) {
      EXPECT_TRUE(sleeps_.empty());
      // The units run in the same run, as after a held-back reboot.
      EXPECT_THAT(programsCalled(),
                  ElementsAre("dnf -y", "systemctl enable", "systemctl disable", "systemctl mask"));
      EXPECT_TRUE(status().SystemdUnits.Enable);
      EXPECT_EQ(log_.back(), "Done!");
    } else {
      EXPECT_EQ(sleeps_.size(), 1u);
      EXPECT_THAT(programsCalled(), ElementsAre("dnf -y", "systemctl reboot"));
    }
  }

  // Released, the next run in the same state reboots.
  runner_ = FakeRunner{};
  runner_.onProgram("rpm", testing::notInstalled());
  runner_.onQuery(asked.program, asked.args, CommandOutput{0, list + "]]}"});
  std::filesystem::remove(dir_ + "/hostprep-status.yaml");
  writeFile("hostprep-status.yaml", "rpm_packages:\n  update: true\n");
  EXPECT_EQ(runWith({"--update", "--units", "--reboot", "1"}), 0);
  EXPECT_THAT(programsCalled(), ElementsAre("systemctl reboot"));
  EXPECT_TRUE(status().System.Rebooted);
}

// A due reboot takes a slot before anything is recorded. Without one nothing is recorded, the
// slots after the reboot run as for a held-back reboot, and the run ends with its own status
// (4), which the service's slot timer retries. The host's ID is derived from its machine ID,
// never the machine ID itself.
TEST_F(RunTest, ADueRebootTakesASlotFromTheLockServerFirst) {
  const std::string server = "http://locks.internal:8080/";
  const std::string shown = "from " + server + " (group web)";
  struct Case {
    const char* why;
    std::vector<Result<FleetLockAnswer>> answers;
    Result<std::string> machine_id;
    int exit_status;
    std::string line;
  };
  const Case cases[] = {
      {"granted",
       {FleetLockAnswer{200, ""}},
       machine_id_,
       0,
       "Reboot slot granted by " + server + " (group web)."},
      {"refused with the server's reason",
       {FleetLockAnswer{409, "failed_lock: semaphore is full"}},
       machine_id_,
       4,
       "Reboot waiting for a slot " + shown + ": HTTP status 409 (failed_lock: semaphore is full)"},
      {"refused without a reason",
       {FleetLockAnswer{503, ""}},
       machine_id_,
       4,
       "Reboot waiting for a slot " + shown + ": HTTP status 503"},
      {"no answer",
       {Error{"Couldn't connect to server"}},
       machine_id_,
       4,
       "Reboot waiting for a slot " + shown + ": no answer: Couldn't connect to server"},
      {"no machine ID",
       {FleetLockAnswer{200, ""}},
       Error{"open /etc/machine-id: no such file"},
       4,
       "Reboot waiting for a slot " + shown +
           ": the machine ID cannot be read: open /etc/machine-id: no such file"},
  };
  writeFile("hostprep.yaml", kEverything);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    log_capture_.clear();
    sleeps_.clear();
    lock_calls_.clear();
    lock_answers_ = c.answers;
    machine_id_ = c.machine_id;

    EXPECT_EQ(runWith({"--update", "--units", "--reboot", "1", "--reboot-lock", server,
                       "--reboot-group", "web"}),
              c.exit_status);

    EXPECT_THAT(log_, ::testing::Contains(c.line));
    const bool granted = c.exit_status == 0;
    EXPECT_EQ(status().System.Rebooted, granted);
    if (c.machine_id.ok()) {
      ASSERT_EQ(lock_calls_.size(), 1u);
      EXPECT_EQ(lock_calls_[0].server, server);
      EXPECT_EQ(lock_calls_[0].operation, "/v1/pre-reboot");
      EXPECT_EQ(lock_calls_[0].group, "web");
      EXPECT_EQ(lock_calls_[0].id, *hostLockId(*machine_id_));
      EXPECT_EQ(lock_calls_[0].id.find("0123456789abcdef"), std::string::npos);
    } else {
      EXPECT_TRUE(lock_calls_.empty());
    }
    if (granted) {
      EXPECT_THAT(programsCalled(), ElementsAre("dnf -y", "systemctl reboot"));
      EXPECT_EQ(sleeps_.size(), 1u);  // the reboot's own wait
    } else {
      EXPECT_TRUE(sleeps_.empty());
      EXPECT_THAT(programsCalled(),
                  ElementsAre("dnf -y", "systemctl enable", "systemctl disable", "systemctl mask"));
      EXPECT_TRUE(status().SystemdUnits.Enable);
      EXPECT_EQ(log_.back(), "Done!");
    }
  }
}

// --reboot-lock-wait asks again every 30 s within its bound; the wait goes through the host's
// sleep, so a stop signal ends it with nothing recorded.
TEST_F(RunTest, TheWaitForASlotAsksAgainWithinItsBound) {
  writeFile("hostprep.yaml", kEverything);
  const std::vector<std::string> args = {
      "--update",           "--reboot", "1", "--reboot-lock", "http://locks.internal/",
      "--reboot-lock-wait", "70"};
  lock_answers_ = {FleetLockAnswer{409, ""}, FleetLockAnswer{409, ""}, FleetLockAnswer{200, ""}};
  EXPECT_EQ(runWith(args), 0);
  EXPECT_EQ(lock_calls_.size(), 3u);
  EXPECT_THAT(sleeps_, ElementsAre(std::chrono::seconds(30), std::chrono::seconds(30),
                                   std::chrono::seconds(60)));  // the last, the reboot's
  EXPECT_TRUE(status().System.Rebooted);

  std::filesystem::remove(dir_ + "/hostprep-status.yaml");
  lock_calls_.clear();
  sleeps_.clear();
  lock_answers_ = {FleetLockAnswer{409, ""}};
  EXPECT_EQ(runWith(args), 4);
  EXPECT_EQ(lock_calls_.size(), 4u);  // at 0, 30, 60 and 70 s
  EXPECT_THAT(sleeps_, ElementsAre(std::chrono::seconds(30), std::chrono::seconds(30),
                                   std::chrono::seconds(10)));
  EXPECT_FALSE(status().System.Rebooted);

  std::filesystem::remove(dir_ + "/hostprep-status.yaml");
  lock_calls_.clear();
  sleeps_.clear();
  wait_signal_ = SIGTERM;
  EXPECT_EQ(runWith(args), 4);
  EXPECT_EQ(lock_calls_.size(), 1u);
  EXPECT_FALSE(status().System.Rebooted);
}

// With no reboot pending the slot is given back, on every such run: the release is idempotent,
// and a slot must not stay held because a record went missing. A failed release is told and
// changes nothing of the run. A pending reboot keeps it; a preview never posts.
TEST_F(RunTest, ASteadyHostGivesItsSlotBack) {
  writeFile("hostprep.yaml", kEverything);
  const std::vector<std::string> lock = {"--reboot-lock", "http://locks.internal/"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), lock.begin(), lock.end());
    return args;
  };
  struct Case {
    const char* why;
    std::string status_file;
    std::vector<std::string> args;
    int exit_status;
    std::vector<std::string_view> operations;
  };
  const Case cases[] = {
      {"rebooted",
       "rpm_packages:\n  update: true\nsystem:\n  rebooted: true\n",
       with({"--update", "--reboot", "1"}),
       0,
       {"/v1/steady-state"}},
      {"no package work", "", with({"--units", "--reboot", "1"}), 0, {"/v1/steady-state"}},
      {"no reboot asked", "", with({"--update"}), 0, {"/v1/steady-state"}},
      {"a reboot pending", "", with({"--update", "--reboot", "1"}), 4, {"/v1/pre-reboot"}},
      // The reboot that took the slot is confirmed by a new boot, and only then given back; in
      // the boot that asked, it did not happen and is asked for again.
      {"a reboot recorded in another boot",
       "rpm_packages:\n  update: true\nsystem:\n  rebooted: true\nledger:\n  reboot:\n"
       "    boot_id: c2e09b4f-1d7a-4f63-8e25-b90a3d6c1f48\n    attempts: 1\n",
       with({"--update", "--reboot", "1"}),
       0,
       {"/v1/steady-state"}},
      {"a reboot recorded in this boot",
       "rpm_packages:\n  update: true\nsystem:\n  rebooted: true\nledger:\n  reboot:\n"
       "    boot_id: 5f1a7d0e-93c2-4b8e-a1d4-2c6f0e9b7a31\n    attempts: 1\n",
       with({"--update", "--reboot", "1"}),
       4,
       {"/v1/pre-reboot"}},
      {"a preview", "", with({"--check", "--update", "--reboot", "1"}), 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    if (!c.status_file.empty()) writeFile("hostprep-status.yaml", c.status_file);
    lock_calls_.clear();
    lock_answers_ = {FleetLockAnswer{409, ""}};
    log_capture_.clear();
    EXPECT_EQ(runWith(c.args), c.exit_status);
    std::vector<std::string_view> operations;
    for (const FleetLockCall& call : lock_calls_) operations.push_back(call.operation);
    EXPECT_EQ(operations, c.operations);
    if (c.exit_status == 0) {
      EXPECT_THAT(log_, ::testing::Contains("Reboot slot not given back to "
                                            "http://locks.internal/ (group default): HTTP status "
                                            "409; a later run gives it back."));
    }
    if (std::string(c.why) == "a preview") {
      EXPECT_THAT(log_, ::testing::Contains("Reboot: a run would first ask http://locks.internal/ "
                                            "(group default) for a reboot slot"));
    }
  }
}

// Under --reboot-when-needed the package work's changes decide the reboot: an ordinary package
// needs none, and the units run in the same run, also in the run after it; a package on the
// reboot list, or one an operator lists, or a query that cannot tell, needs one. On an ostree
// host a staged deployment does.
TEST_F(RunTest, RebootWhenNeededFollowsWhatThePackageWorkChanged) {
  using Files = std::vector<std::string>;
  const Command rpm_qa = installedPackagesCommand();
  const Command staged{"rpm-ostree", {"status", "--json"}};
  const std::string bash = "bash (none) 5.2 1 x86_64\n";
  struct Case {
    const char* why;
    const char* config;
    std::vector<std::pair<Command, std::vector<Result<CommandOutput>>>> answers;
    // The files of each directory of operators' reboot lists that holds any, or why it cannot
    // be read.
    std::map<std::string, Result<Files>> listed;
    const char* line;
    bool reboots;
  } cases[] = {
      {"an ordinary package",
       "rpm_packages:\n  install: [sample-htop]\n",
       {{rpm_qa,
         {CommandOutput{0, bash}, CommandOutput{0, bash + "sample-htop (none) 3.3 1 x86_64\n"}}}},
       {},
       "Reboot not needed: changed sample-htop; none is on the reboot list.",
       false},
      {"glibc updated",
       "rpm_packages:\n  install: [sample-htop]\n",
       {{rpm_qa,
         {CommandOutput{0, "glibc (none) 2.39 1 x86_64\n"},
          CommandOutput{0, "glibc (none) 2.39 5 x86_64\n"}}}},
       {},
       "Reboot needed: glibc 2.39-1 → 2.39-5.",
       true},
      {"a package an operator lists",
       "rpm_packages:\n  install: [sample-htop]\n",
       {{rpm_qa,
         {CommandOutput{0, bash}, CommandOutput{0, bash + "sample-htop (none) 3.3 1 x86_64\n"}}}},
       {{"/etc/dnf/plugins/needs-restarting.d", Files{"# ours\nsample-htop\n"}}},
       "Reboot needed: sample-htop none → 3.3-1.",
       true},
      {"a package an operator lists where dnf5 reads it",
       "rpm_packages:\n  install: [sample-htop]\n",
       {{rpm_qa,
         {CommandOutput{0, bash}, CommandOutput{0, bash + "sample-htop (none) 3.3 1 x86_64\n"}}}},
       {{"/etc/dnf/suggest-reboot.d", Files{"nvidia-driver\n", "  sample-htop  \n"}}},
       "Reboot needed: sample-htop none → 3.3-1.",
       true},
      {"a package that a package's own list names",
       "rpm_packages:\n  install: [sample-htop]\n",
       {{rpm_qa,
         {CommandOutput{0, bash}, CommandOutput{0, bash + "sample-htop (none) 3.3 1 x86_64\n"}}}},
       {{"/usr/share/dnf5/suggest-reboot.d", Files{"sample-htop\n"}}},
       "Reboot needed: sample-htop none → 3.3-1.",
       true},
      {"a reboot list that cannot be read",
       "rpm_packages:\n  install: [sample-htop]\n",
       {{rpm_qa,
         {CommandOutput{0, bash}, CommandOutput{0, bash + "sample-htop (none) 3.3 1 x86_64\n"}}}},
       {{"/etc/dnf/suggest-reboot.d",
         Error{"open /etc/dnf/suggest-reboot.d: Permission denied", EACCES}}},
       "Reboot needed: the reboot list in /etc/dnf/suggest-reboot.d cannot be read: open "
       "/etc/dnf/suggest-reboot.d: Permission denied.",
       true},
      {"a package list that cannot be read",
       "rpm_packages:\n  install: [sample-htop]\n",
       {{rpm_qa, {CommandOutput{1, "", "error: cannot open Packages database"}}}},
       {},
       "Reboot needed: what the package work changed is not known: rpm -qa --queryformat "
       "'%{NAME} %{EPOCH} %{VERSION} %{RELEASE} %{ARCH}\\n': exit status 1.",
       true},
      {"a newer kernel than the running one",
       "rpm_packages:\n  install: [sample-htop]\n",
       {{rpm_qa,
         {CommandOutput{0, "kernel-core (none) 6.8.5 301.fc40 x86_64\n"},
          CommandOutput{0,
                        "kernel-core (none) 6.8.5 301.fc40 x86_64\nsample-htop (none) 3.3 1 "
                        "x86_64\nkernel-core (none) 6.8.6 300.fc40 x86_64\n"}}},
        {Command{"uname", {"-r"}}, {CommandOutput{0, "6.8.5-301.fc40.x86_64\n"}}}},
       {},
       "Reboot needed: kernel-core none → 6.8.6-300.fc40.",
       true},
      {"an ostree host with a staged deployment",
       "variant: fcos\nrpm_packages:\n  install: [sample-htop]\n",
       {{staged,
         {CommandOutput{
             0, R"j({"deployments":[{"booted":false,"checksum":"ab12"},{"booted":true}]})j"}}}},
       {},
       "Reboot needed: a deployment is staged (ab12).",
       true},
      {"an ostree host with nothing staged",
       "variant: fcos\nrpm_packages:\n  install: [sample-htop]\n",
       {{staged, {CommandOutput{0, R"j({"deployments":[{"booted":true}]})j"}}}},
       {},
       "Reboot not needed: no deployment is staged.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeFile("hostprep.yaml",
              std::string(c.config) + "systemd_units:\n  enable: [sshd.service]\n");
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    for (const auto& [command, answers] : c.answers) {
      for (const auto& answer : answers) runner_.onQuery(command.program, command.args, answer);
    }
    std::vector<std::string> asked;
    read_files_ = [&c, &asked](const std::string& directory, std::string_view suffix) {
      asked.push_back(directory);
      EXPECT_EQ(suffix, ".conf");
      auto files = c.listed.find(directory);
      return files == c.listed.end() ? Result<Files>(Files{}) : files->second;
    };
    log_capture_.clear();
    sleeps_.clear();

    const std::vector<std::string> args = {"--install", "--units", "--reboot", "1",
                                           "--reboot-when-needed"};
    EXPECT_EQ(runWith(args), 0);

    EXPECT_THAT(log_, ::testing::Contains(c.line));
    // Every directory is read, whichever of them holds the name.
    if (!c.listed.empty()) {
      EXPECT_THAT(asked,
                  ElementsAre("/etc/dnf/plugins/needs-restarting.d", "/etc/dnf/suggest-reboot.d",
                              "/usr/share/dnf5/suggest-reboot.d"));
    }
    EXPECT_EQ(status().System.Rebooted, c.reboots);
    EXPECT_EQ(sleeps_.size(), c.reboots ? 1u : 0u);
    EXPECT_EQ(status().SystemdUnits.Enable, !c.reboots);
    if (c.reboots) {
      // The need outlives the record until a run in a new boot confirms the reboot, which spends
      // it; the units follow in that run.
      ASSERT_TRUE(status().Ledger.RebootNeed.has_value());
      EXPECT_TRUE(status().Ledger.RebootNeed->Needed);
      boot_id_ = std::string(kSecondBoot);
      EXPECT_EQ(runWith(args), 0);
      EXPECT_FALSE(status().Ledger.RebootNeed.has_value());
      EXPECT_TRUE(status().SystemdUnits.Enable);
      EXPECT_EQ(sleeps_.size(), 1u);
      boot_id_ = std::string(kFirstBoot);
      continue;
    }
    EXPECT_EQ(status().Ledger.RebootNeed,
              (RebootNeedRecord{
                  .Reason = std::string(c.line).substr(19, std::string(c.line).size() - 20)}));
    // The run after it finds the need recorded and reboots no more.
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    for (const auto& [command, answers] : c.answers) {
      runner_.onQuery(command.program, command.args, answers.back());
    }
    EXPECT_EQ(runWith(args), 0);
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_FALSE(status().System.Rebooted);
  }
}

// The need goes into the same rewrite as the package slot that caused it: a later slot that
// fails holds the reboot back, and the run that finishes reboots though its own work changed
// nothing on the list.
TEST_F(RunTest, ARebootNeedOutlivesAHeldBackRun) {
  const Command rpm_qa = installedPackagesCommand();
  writeFile("hostprep.yaml", "rpm_packages:\n  install: [sample-htop]\n");
  runner_.onCall("dnf", {"-y", "-v", "install", "sample-htop"}, Error{"exit status 1"});
  runner_.onQuery(rpm_qa.program, rpm_qa.args, CommandOutput{0, "glibc (none) 2.39 1 x86_64\n"});
  runner_.onQuery(rpm_qa.program, rpm_qa.args, CommandOutput{0, "glibc (none) 2.39 5 x86_64\n"});
  const std::vector<std::string> args = {"--update", "--install", "--reboot", "1",
                                         "--reboot-when-needed"};

  EXPECT_EQ(runWith(args), 3);

  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(status().RpmPackages.Update);
  EXPECT_EQ(status().Ledger.RebootNeed,
            (RebootNeedRecord{
                .Needed = true, .Slot = "rpm_packages.update", .Reason = "glibc 2.39-1 → 2.39-5"}));

  runner_ = FakeRunner{};
  runner_.onProgram("rpm", testing::notInstalled());
  runner_.onQuery(
      rpm_qa.program, rpm_qa.args,
      CommandOutput{0, "glibc (none) 2.39 5 x86_64\nsample-htop (none) 3.3 1 x86_64\n"});
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Contains("Reboot needed: glibc 2.39-1 → 2.39-5."));
  EXPECT_THAT(programsCalled(), ElementsAre("dnf -y", "systemctl reboot"));
  EXPECT_TRUE(status().System.Rebooted);
}

// A reboot handed over is confirmed only by a new boot. A run in the boot that asked takes the
// record back and asks again, without the slots after the reboot; after the third attempt in one
// boot the runs stop asking there: they run those slots and end unfinished, until a new boot (the
// operator's reboot) confirms it, or the operator records the reboot by hand.
TEST_F(RunTest, ARebootIsConfirmedByANewBootAndAskedAtMostThreeTimesInOne) {
  testing::SavedEnvironment saved_tz({"TZ"});
  testing::setTimeZone("UTC");
  const std::string deployed = "2024-05-01T07:00:00Z";
  writeFile("hostprep.yaml", "systemd_units:\n  enable: [sshd.service]\n");
  writeFile("hostprep-status.yaml",
            "system:\n  deployed_at: \"" + deployed + "\"\nrpm_packages:\n  update: true\n");
  const std::vector<std::string> args = {"--units", "--reboot", "1", "--reboot-by-caller"};
  const std::string first(kFirstBoot);
  const std::vector<testing::LedgerEntry> units = {{"SystemdUnitsEnable", {"sshd.service"}}};
  auto nextRun = [&] {
    runner_ = FakeRunner{};
    log_capture_.clear();
    now_ += 600;
  };
  std::string asked_at;
  for (int attempt = 1; attempt <= kRebootAttemptLimit; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    nextRun();
    EXPECT_EQ(runWith(args), 0);
    EXPECT_THAT(programsCalled(), ::testing::IsEmpty()) << "no unit before the reboot";
    if (attempt > 1) {
      EXPECT_THAT(log_, ::testing::Contains(
                            "The reboot asked at " + asked_at + " did not happen (boot " + first +
                            " is still running); the record is taken back, and "
                            "the reboot decided again (" +
                            std::to_string(attempt - 1) + " of 3 attempts made in this boot)."));
    }
    asked_at = formatDeployedAt(now_);
    EXPECT_EQ(
        readFile("hostprep-status.yaml"),
        testing::statusFileText(deployed, {.Rebooted = true, .Update = true}, {},
                                {.boot_id = first, .asked_at = asked_at, .attempts = attempt}));
  }

  nextRun();
  EXPECT_EQ(runWith(args), 3);
  const std::string stopped = "Reboot not asked again: the reboot was asked 3 times in boot " +
                              first +
                              " and did not happen; it is not asked again in this boot: reboot "
                              "the host, or set rebooted: true in the status file.";
  EXPECT_THAT(log_, ::testing::Contains("The reboot asked at " + asked_at +
                                        " did not happen (boot " + first +
                                        " is still running); the record is taken back (3 of 3 "
                                        "attempts made in this boot)."));
  EXPECT_THAT(log_, ::testing::Contains(stopped));
  EXPECT_THAT(programsCalled(), ElementsAre("systemctl enable"));
  const std::string stopped_file = testing::statusFileText(
      deployed, {.Update = true, .Enable = true}, units,
      {.boot_id = first, .asked_at = asked_at, .attempts = 3, .stopped_asking = true});
  EXPECT_EQ(readFile("hostprep-status.yaml"), stopped_file);

  // Later runs in that boot take nothing back and still do not ask.
  nextRun();
  EXPECT_EQ(runWith(args), 3);
  EXPECT_THAT(log_, ::testing::Contains(stopped));
  EXPECT_THAT(log_,
              ::testing::Not(::testing::Contains(::testing::HasSubstr("did not happen (boot"))));
  EXPECT_EQ(readFile("hostprep-status.yaml"), stopped_file);

  // The operator records the reboot by hand: it counts as done, and stays so.
  std::string by_hand = stopped_file;
  by_hand.replace(by_hand.find("rebooted: false"), 15, "rebooted: true");
  writeFile("hostprep-status.yaml", by_hand);
  nextRun();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_,
              ::testing::Contains("The status file records the reboot again in boot " + first +
                                  ", where no run asks for it any more; it counts as done."));
  const std::string done_file =
      testing::statusFileText(deployed, {.Rebooted = true, .Update = true, .Enable = true}, units);
  EXPECT_EQ(readFile("hostprep-status.yaml"), done_file);
  nextRun();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_EQ(readFile("hostprep-status.yaml"), done_file);

  // Or the operator reboots the host: the new boot confirms the reboot asked last.
  writeFile("hostprep-status.yaml", stopped_file);
  boot_id_ = std::string(kSecondBoot);
  nextRun();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Contains("Reboot confirmed: boot " + first + " → " +
                                        std::string(kSecondBoot) + ", asked at " + asked_at + "."));
  const std::string confirmed_file =
      testing::statusFileText(deployed, {.Rebooted = true, .Update = true, .Enable = true}, units,
                              {.boot_id = first,
                               .asked_at = asked_at,
                               .attempts = 3,
                               .stopped_asking = true,
                               .confirmed_in = std::string(kSecondBoot)});
  EXPECT_EQ(readFile("hostprep-status.yaml"), confirmed_file);
  nextRun();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Not(::testing::Contains(::testing::HasSubstr("Reboot confirmed"))));
  EXPECT_EQ(readFile("hostprep-status.yaml"), confirmed_file);
}

// A reboot that was never handed over (a signal in the wait) is no attempt; one handed over and
// not come is taken back and asked again, and the count goes on within the boot; a record taken
// back in one boot is no reboot to confirm in the next, whose own reboot counts from one; a new
// boot after a handed-over reboot confirms it, once.
TEST_F(RunTest, ANewBootConfirmsTheRebootAndStartsTheCountAgain) {
  testing::SavedEnvironment saved_tz({"TZ"});
  testing::setTimeZone("UTC");
  writeFile("hostprep.yaml", "systemd_units:\n  enable: [sshd.service]\n");
  writeFile("hostprep-status.yaml", "rpm_packages:\n  update: true\n");
  const std::vector<std::string> args = {"--units", "--reboot", "1"};

  wait_signal_ = SIGTERM;
  EXPECT_EQ(runWith(args), 128 + SIGTERM);
  EXPECT_FALSE(status().Ledger.RebootAsked.has_value()) << "no attempt: never handed over";
  wait_signal_ = 0;
  EXPECT_EQ(runWith(args), 0);  // handed over, attempt 1
  runner_ = FakeRunner{};
  EXPECT_EQ(runWith(args), 0);  // the same boot: attempt 2
  ASSERT_TRUE(status().Ledger.RebootAsked.has_value());
  EXPECT_EQ(status().Ledger.RebootAsked->Attempts, 2);
  EXPECT_THAT(programsCalled(), ElementsAre("systemctl reboot"));

  // Taken back again in that boot, and then blocked: nothing is asked, the count stays.
  const Command asked = inhibitorsCommand();
  runner_ = FakeRunner{};
  runner_.onQuery(
      asked.program, asked.args,
      CommandOutput{0, R"j({"type":"a(ssssuu)","data":[[["shutdown","backup","copying",)j"
                       R"j("block",0,4242]]]})j"});
  EXPECT_EQ(runWith(args), 3);
  EXPECT_FALSE(status().System.Rebooted);
  EXPECT_EQ(status().Ledger.RebootAsked->Attempts, 2);
  EXPECT_THAT(programsCalled(), ElementsAre("systemctl enable"));

  // A new boot that followed a record taken back confirms nothing: the next reboot is the first
  // attempt of that boot.
  boot_id_ = std::string(kSecondBoot);
  runner_ = FakeRunner{};
  log_capture_.clear();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Not(::testing::Contains(::testing::HasSubstr("Reboot confirmed"))));
  EXPECT_EQ(status().Ledger.RebootAsked->Attempts, 1);
  EXPECT_EQ(status().Ledger.RebootAsked->BootId, kSecondBoot);

  // The boot after that confirms it, once.
  boot_id_ = std::string(kThirdBoot);
  runner_ = FakeRunner{};
  log_capture_.clear();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_,
              ::testing::Contains("Reboot confirmed: boot " + std::string(kSecondBoot) + " → " +
                                  std::string(kThirdBoot) + ", asked at 2024-05-01T08:00:00Z."));
  EXPECT_THAT(programsCalled(), ::testing::IsEmpty()) << "the blocked run did the units";
  EXPECT_TRUE(status().System.Rebooted);
  EXPECT_EQ(status().Ledger.RebootAsked->ConfirmedIn, kThirdBoot);
  runner_ = FakeRunner{};
  log_capture_.clear();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Not(::testing::Contains(::testing::HasSubstr("Reboot confirmed"))));
}

// On an ostree host the reboot is asked for into a deployment: the staged one, or the booted one
// when none is staged. A new boot into it confirms the reboot; a new boot into another (a failed
// finalization, an unclean shutdown) takes the package work back with its ledger entries, runs
// nothing after the reboot and ends unfinished, and the run after it does the work again.
TEST_F(RunTest, AnOstreeRebootIsConfirmedByTheDeploymentThatBooted) {
  testing::SavedEnvironment saved_tz({"TZ"});
  testing::setTimeZone("UTC");
  const Command status_json{"rpm-ostree", {"status", "--json"}};
  auto deployments = [](const char* first, bool first_booted, const char* second) {
    return CommandOutput{0, std::string(R"j({"deployments":[{"booted":)j") +
                                (first_booted ? "true" : "false") + R"j(,"checksum":")j" + first +
                                R"j("},{"booted":false,"checksum":")j" + second + R"j("}]})j"};
  };
  const CommandOutput staged = {0, R"j({"deployments":[{"booted":false,"checksum":"ab12"},)j"
                                   R"j({"booted":true,"checksum":"cd34"}]})j"};
  struct Case {
    const char* why;
    CommandOutput at_reboot;  // rpm-ostree's answer when the reboot is recorded
    const char* expected;
    CommandOutput after;  // and in the boot after it
    bool confirmed;
  } cases[] = {
      {"staged, booted into it", staged, "ab12", deployments("ab12", true, "cd34"), true},
      {"nothing staged, booted into the booted one", deployments("cd34", true, "0f9e"), "cd34",
       deployments("cd34", true, "0f9e"), true},
      {"staged, came back into the old one", staged, "ab12", deployments("cd34", true, "ab12"),
       false},
  };
  writeFile("hostprep.yaml",
            "variant: fcos\nrpm_packages:\n  install: [sample-htop]\nsystemd_units:\n  enable: "
            "[sshd.service]\n");
  const std::vector<std::string> args = {"--install", "--units", "--reboot", "1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    boot_id_ = std::string(kFirstBoot);
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    runner_.onQuery(status_json.program, status_json.args, c.at_reboot);
    EXPECT_EQ(runWith(args), 0);
    ASSERT_TRUE(status().Ledger.RebootAsked.has_value());
    EXPECT_EQ(status().Ledger.RebootAsked->Deployment, c.expected);
    EXPECT_TRUE(status().RpmPackages.Install);

    boot_id_ = std::string(kSecondBoot);
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    runner_.onQuery(status_json.program, status_json.args, c.after);
    log_capture_.clear();
    const int exit_status = runWith(args);
    const ConfigInit after = status();
    if (c.confirmed) {
      EXPECT_EQ(exit_status, 0);
      EXPECT_THAT(
          log_, ::testing::Contains("Reboot confirmed: boot " + std::string(kFirstBoot) + " → " +
                                    std::string(kSecondBoot) + ", asked at 2024-05-01T08:00:00Z."));
      EXPECT_THAT(programsCalled(), ElementsAre("systemctl enable"));
      EXPECT_TRUE(after.System.Rebooted);
      continue;
    }
    EXPECT_EQ(exit_status, 3);
    EXPECT_THAT(log_, ::testing::Contains(
                          "Reboot into the wrong deployment: deployment cd34 booted instead of "
                          "ab12 (boot " +
                          std::string(kFirstBoot) + " → " + std::string(kSecondBoot) +
                          ", asked at 2024-05-01T08:00:00Z); the package work "
                          "(rpm_packages.install) is taken back, and a later run does it again."));
    EXPECT_THAT(programsCalled(), ::testing::IsEmpty()) << "nothing after the reboot, nor before";
    EXPECT_FALSE(after.System.Rebooted);
    EXPECT_FALSE(after.RpmPackages.Install);
    EXPECT_FALSE(after.Ledger.Covered.contains("RpmPackagesInstall"));
    EXPECT_FALSE(after.Ledger.RebootAsked.has_value());
    EXPECT_FALSE(after.SystemdUnits.Enable);

    // The retry does the package work again and asks for the reboot, the first attempt of this
    // boot.
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    runner_.onQuery(status_json.program, status_json.args, staged);
    EXPECT_EQ(runWith(args), 0);
    EXPECT_THAT(programsCalled(), ElementsAre("rpm-ostree install", "systemctl reboot"));
    EXPECT_TRUE(status().RpmPackages.Install);
    EXPECT_EQ(status().Ledger.RebootAsked->Attempts, 1);
    EXPECT_EQ(status().Ledger.RebootAsked->BootId, kSecondBoot);
  }
}

// The boot id is told once when it cannot be read. A host whose
// boot id cannot be read records the reboot without one, as reboots were before boot ids were
// kept: the next run cannot confirm it and counts it as done. A status file written before boot
// ids were kept counts its recorded reboot as done, without a word.
TEST_F(RunTest, ARebootWithoutABootIdCountsAsDone) {
  writeFile("hostprep.yaml", "systemd_units:\n  enable: [sshd.service]\n");
  writeFile("hostprep-status.yaml", "rpm_packages:\n  update: true\n");
  const std::vector<std::string> args = {"--units", "--reboot", "1"};
  boot_id_ = Error{"open /proc/sys/kernel/random/boot_id: no such file or directory"};
  const std::string cannot =
      "The boot id cannot be read (open /proc/sys/kernel/random/boot_id: "
      "no such file or directory); ";
  EXPECT_EQ(runWith(args), 0);
  EXPECT_EQ(std::count(log_.begin(), log_.end(),
                       cannot + "the reboot is recorded without it, and the next run cannot "
                                "confirm it."),
            1);
  ASSERT_TRUE(status().Ledger.RebootAsked.has_value());
  EXPECT_EQ(status().Ledger.RebootAsked->BootId, "");
  EXPECT_EQ(status().Ledger.RebootAsked->Attempts, 1);

  // Whatever the next boot's id: nothing to compare it with.
  boot_id_ = std::string(kFirstBoot);
  runner_ = FakeRunner{};
  log_capture_.clear();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Contains("The reboot asked at " + formatDeployedAt(now_) +
                                        " was recorded without a boot id; it counts as done."));
  EXPECT_THAT(programsCalled(), ElementsAre("systemctl enable"));
  EXPECT_FALSE(status().Ledger.RebootAsked.has_value());

  // Recorded with one, and none to be read now.
  writeFile("hostprep-status.yaml", "rpm_packages:\n  update: true\n");
  EXPECT_EQ(runWith(args), 0);
  boot_id_ = Error{"read /proc/sys/kernel/random/boot_id: input/output error"};
  runner_ = FakeRunner{};
  log_capture_.clear();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Contains(
                        "The boot id cannot be read (read /proc/sys/kernel/random/boot_id: "
                        "input/output error); the reboot asked at " +
                        formatDeployedAt(now_) + " cannot be confirmed and counts as done."));
  EXPECT_TRUE(status().System.Rebooted);
  EXPECT_FALSE(status().Ledger.RebootAsked.has_value());

  // Before boot ids were kept.
  writeFile("hostprep-status.yaml", "system:\n  rebooted: true\nrpm_packages:\n  update: true\n");
  runner_ = FakeRunner{};
  log_capture_.clear();
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Not(::testing::Contains(::testing::HasSubstr("boot"))));
  EXPECT_THAT(programsCalled(), ElementsAre("systemctl enable"));
}

// The preview confirms in memory what a run would: it tells a reboot not confirmed yet and what
// a run would do, in its exit status too, and writes nothing.
TEST_F(RunTest, ThePreviewTellsARebootNotConfirmedYet) {
  testing::SavedEnvironment saved_tz({"TZ"});
  testing::setTimeZone("UTC");
  writeFile("hostprep.yaml", "systemd_units:\n  enable: [sshd.service]\n");
  writeFile("hostprep-status.yaml", "rpm_packages:\n  update: true\n");
  EXPECT_EQ(runWith({"--units", "--reboot", "1"}), 0);
  const std::string recorded = readFile("hostprep-status.yaml");
  const std::string head = "Reboot: the reboot asked at 2024-05-01T08:00:00Z ";

  log_capture_.clear();
  runner_ = FakeRunner{};
  EXPECT_EQ(runWith({"--check", "--units", "--reboot", "1"}), 3);
  EXPECT_THAT(log_,
              ::testing::Contains(head + "is not confirmed yet (boot " + std::string(kFirstBoot) +
                                  " is still running); a run would take the record back "
                                  "and decide the reboot again"));
  EXPECT_THAT(log_, ::testing::Contains(::testing::StartsWith("Reboot: a run would record it")));
  EXPECT_EQ(readFile("hostprep-status.yaml"), recorded);

  boot_id_ = std::string(kSecondBoot);
  log_capture_.clear();
  EXPECT_EQ(runWith({"--check", "--units", "--reboot", "1"}), 3);  // the units are pending
  EXPECT_THAT(log_, ::testing::Contains("Reboot: the reboot happened (boot " +
                                        std::string(kFirstBoot) + " → " + std::string(kSecondBoot) +
                                        ", asked at 2024-05-01T08:00:00Z); a run confirms it"));
  EXPECT_THAT(log_, ::testing::Contains("Pending systemd_units.enable: would run systemctl enable "
                                        "sshd.service"));
  EXPECT_EQ(readFile("hostprep-status.yaml"), recorded);
  EXPECT_TRUE(runner_.calls().empty());
}

// A slot recorded by a run that found no need does package work again when items are added to
// its list or, under --repair, when the host drifted from it: what that changes decides the
// reboot anew, instead of the need that the earlier run kept.
TEST_F(RunTest, RebootWhenNeededCountsWhatARecordedSlotChangesAgain) {
  const Command rpm_qa = installedPackagesCommand();
  const struct {
    const char* why;
    const char* install;  // the configuration's list
    std::vector<std::string> switches;
  } cases[] = {
      {"an item added to the list", "[sample-htop, sample-jq]", {}},
      {"a drifted item repaired", "[sample-htop]", {"--repair"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    writeFile("hostprep.yaml", std::string("rpm_packages:\n  install: ") + c.install +
                                   "\nsystemd_units:\n  enable: [sshd.service]\n");
    writeFile("hostprep-status.yaml",
              testing::statusFileText("2024-05-01T08:00:00Z", {.Install = true, .Enable = true},
                                      {{"RpmPackagesInstall", {"sample-htop"}},
                                       {"SystemdUnitsEnable", {"sshd.service"}}}) +
                  "    reboot:\n"
                  "        needed: false\n"
                  "        reason: changed sample-htop; none is on the reboot list\n");
    runner_ = FakeRunner{};
    runner_.onProgram("rpm", testing::notInstalled());
    runner_.onQuery("rpm", {"-q", "sample-htop"},
                    CommandOutput{1, "package sample-htop is not installed\n"});
    runner_.onQuery("systemctl", {"is-enabled", "sshd.service"}, CommandOutput{0, "enabled\n"});
    runner_.onQuery(rpm_qa.program, rpm_qa.args, CommandOutput{0, "glibc (none) 2.39 1 x86_64\n"});
    runner_.onQuery(rpm_qa.program, rpm_qa.args, CommandOutput{0, "glibc (none) 2.39 5 x86_64\n"});
    sleeps_.clear();
    log_capture_.clear();
    std::vector<std::string> args = {"--install", "--units", "--reboot", "1",
                                     "--reboot-when-needed"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());

    EXPECT_EQ(runWith(args), 0);

    EXPECT_THAT(log_, ::testing::Contains("Reboot needed: glibc 2.39-1 → 2.39-5."));
    EXPECT_EQ(sleeps_.size(), 1u);
    EXPECT_TRUE(status().System.Rebooted);
  }
}

// What a failed package task did change counts: the need is kept in the held-back run's status
// file, and the retry, which finds that change in place, still reboots for it.
TEST_F(RunTest, AFailedPackageTaskKeepsTheNeedOfWhatItChanged) {
  const Command rpm_qa = installedPackagesCommand();
  writeFile("hostprep.yaml", "rpm_packages:\n  install: [sample-htop, glibc-devel]\n");
  // dnf updated glibc on the way to a failure.
  runner_.onCall("dnf", {"-y", "-v", "install", "sample-htop", "glibc-devel"},
                 Error{"exit status 1"});
  runner_.onQuery(rpm_qa.program, rpm_qa.args, CommandOutput{0, "glibc (none) 2.39 1 x86_64\n"});
  runner_.onQuery(rpm_qa.program, rpm_qa.args, CommandOutput{0, "glibc (none) 2.39 5 x86_64\n"});
  const std::vector<std::string> args = {"--install", "--reboot", "1", "--reboot-when-needed"};

  EXPECT_EQ(runWith(args), 3);

  EXPECT_TRUE(sleeps_.empty());
  EXPECT_FALSE(status().RpmPackages.Install);
  EXPECT_EQ(status().Ledger.RebootNeed, (RebootNeedRecord{.Needed = true,
                                                          .Slot = "rpm_packages.install",
                                                          .Reason = "glibc 2.39-1 → 2.39-5"}));

  runner_ = FakeRunner{};
  runner_.onProgram("rpm", testing::notInstalled());
  const std::string after =
      "glibc (none) 2.39 5 x86_64\nglibc-devel (none) 2.39 5 x86_64\nsample-htop (none) 3.3 1 "
      "x86_64\n";
  runner_.onQuery(rpm_qa.program, rpm_qa.args, CommandOutput{0, "glibc (none) 2.39 5 x86_64\n"});
  runner_.onQuery(rpm_qa.program, rpm_qa.args, CommandOutput{0, after});
  EXPECT_EQ(runWith(args), 0);
  EXPECT_THAT(log_, ::testing::Contains("Reboot needed: glibc 2.39-1 → 2.39-5."));
  EXPECT_EQ(sleeps_.size(), 1u);
  EXPECT_TRUE(status().System.Rebooted);
}

TEST_F(RunTest, VerboseSaysWhyTheProbeFailed) {
  writeFile("hostprep.yaml", kEverything);
  online_ = Error{"GET http://example.com: HTTP status 404"};

  EXPECT_EQ(runWith({"--all"}), 3);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "Connectivity probe: " + online_.error().text), 0);

  log_capture_.clear();
  EXPECT_EQ(runWith({"--all", "--verbose"}), 3);
  EXPECT_EQ(log_[2], "No internet connection.");
  EXPECT_EQ(log_[3], "Connectivity probe: GET http://example.com: HTTP status 404");
  EXPECT_EQ(log_[4], testing::kReportFirstLine);
}

TEST_F(RunTest, ErrorsEndTheRunWithStatusOne) {
  writeFile("bad.yaml", "version: '1'\n");
  writeFile("conflict.yaml", "systemd_units:\n  enable: [a]\n  disable: [a]\n");
  writeFile("broken-status.yaml", "rpm_packages:\n  update: 1\n");
  const struct {
    std::vector<std::string> args;
    std::string last_line;
    bool status_created;
  } cases[] = {
      {{"-all", "-config", "missing.yaml"},
       "Error reading config: open " + dir_ + "/missing.yaml: no such file or directory",
       false},
      {{"-all", "-config", "bad.yaml"},
       "Error reading config: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `1` into "
       "float",
       false},
      {{"-all", "-config", "conflict.yaml"},
       "Duplication conflists found. To fix them, please resolve them and re-run the program.",
       true},
      {{"-all", "-config", "conflict.yaml", "-status", "broken-status.yaml"},
       "Error reading status file: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `1` "
       "into bool",
       false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    log_capture_.clear();
    EXPECT_EQ(runWith(c.args), 1) << c.last_line;
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), c.last_line);
    EXPECT_EQ(std::filesystem::exists(dir_ + "/hostprep-status.yaml"), c.status_created)
        << c.last_line;
    EXPECT_TRUE(runner_.calls().empty()) << c.last_line;
  }
}

// The run and its preview take the same first steps: wherever those end the run, the preview
// ends too, on the same lines and with the same status, and it creates nothing on the way.
TEST_F(RunTest, ThePreviewEndsWhereTheRunEndsBeforeItsWalk) {
  writeFile("conflict.yaml", "systemd_units:\n  enable: [a]\n  disable: [a]\n");
  writeFile("dash.yaml", "rpm_packages:\n  install: [-htop]\n");
  writeFile("broken-status.yaml", "rpm_packages:\n  update: 1\n");
  std::filesystem::create_directory(dir_ + "/status-dir");
  const struct {
    const char* label;
    std::vector<std::string> args;
  } cases[] = {
      {"no configuration", {"--all", "--config", "missing.yaml"}},
      {"a name that is not one", {"--all", "--config", "dash.yaml"}},
      {"a conflict", {"--all", "--config", "conflict.yaml"}},
      {"an undecodable status file", {"--all", "--status", "broken-status.yaml"}},
      {"a status file in a missing directory", {"--all", "--status", "missing/status.yaml"}},
      {"a directory as the status file", {"--all", "--status", "status-dir"}},
  };
  writeFile("hostprep.yaml", kEverything);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir_ + "/hostprep-status.yaml");
    std::vector<std::string> preview_args = c.args;
    preview_args.push_back("--check");
    log_capture_.clear();
    EXPECT_EQ(runWith(preview_args), 1);
    const std::vector<std::string> preview_lines = log_;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/hostprep-status.yaml"));

    log_capture_.clear();
    EXPECT_EQ(runWith(c.args), 1);
    ASSERT_FALSE(log_.empty());
    EXPECT_THAT(log_.back(), ::testing::AnyOf(::testing::StartsWith("Error "),
                                              ::testing::HasSubstr("re-run the program")));
    EXPECT_EQ(preview_lines, log_);
  }
  EXPECT_TRUE(probed_.empty()) << "neither got as far as the probe";
  EXPECT_TRUE(runner_.calls().empty());
}

TEST_F(RunTest, UnknownWorkingDirectoryIsReported) {
  Host host{
      runner_, [](const std::string&) { return Status(); }, [](std::chrono::seconds) { return 0; },
      []() -> Result<std::string> { return Error{"getwd: no such file or directory"}; }, dnf4Host};
  EXPECT_EQ(run({"hostprep", "-all"}, host), 1);
  EXPECT_THAT(log_, ElementsAre("Error getting absolute path to config file: getwd: no such "
                                "file or directory"));
}

// A runner that swaps the status file for a directory while the update runs, so the write that
// records the update fails.
class StatusBreakingRunner : public FakeRunner {
 public:
  explicit StatusBreakingRunner(std::string status) : status_(std::move(status)) {}
  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override {
    if (program == "dnf" && args.back() == "update") {
      std::filesystem::remove(status_);
      std::filesystem::create_directory(status_);
    }
    return FakeRunner::run(program, args, verbose);
  }

 private:
  std::string status_;
};

TEST_F(RunTest, FailedStatusWriteEndsTheRunAtOnce) {
  writeFile("hostprep.yaml", kEverything);
  StatusBreakingRunner runner(dir_ + "/hostprep-status.yaml");
  runner.onProgram("rpm", testing::notInstalled());
  Host host{runner, [](const std::string&) { return Status(); },
            [](std::chrono::seconds) { return 0; },
            [this]() -> Result<std::string> { return dir_; }, dnf4Host};

  EXPECT_EQ(run({"hostprep", "--all", "--reboot", "1"}, host), 1);

  EXPECT_THAT(log_.back(), HasSubstr("Error updating YAML file: error "));
  EXPECT_EQ(runner.calls().back().args.back(), "update");  // nothing ran after the update
}

// A runner whose installation call finds memory exhausted, as any allocation in a run may.
class OutOfMemoryRunner : public FakeRunner {
 public:
  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override {
    Status answer = FakeRunner::run(program, args, verbose);
    if (program == "dnf" && args.back() == "htop") throw std::bad_alloc();
    return answer;
  }
};

TEST_F(RunTest, AllocationFailureEndsTheRunWithOneErrorLineAndKeepsWhatWasRecorded) {
  writeFile("hostprep.yaml", kEverything);
  OutOfMemoryRunner runner;
  runner.onProgram("rpm", testing::notInstalled());
  Host host{runner, [](const std::string&) { return Status(); },
            [](std::chrono::seconds) { return 0; },
            [this]() -> Result<std::string> { return dir_; }, dnf4Host};

  EXPECT_EQ(run({"hostprep", "--all", "--reboot", "1"}, host), 1);

  EXPECT_EQ(log_.back(), "Error: out of memory");
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "Error: out of memory"), 1);
  EXPECT_EQ(runner.calls().back().args.back(), "htop") << "nothing ran after the installation";
  const std::string written = readFile("hostprep-status.yaml");
  Result<ConfigInit> recorded = decodeConfigInit(written);
  ASSERT_TRUE(recorded.ok()) << written;
  EXPECT_EQ(encodeConfigInit(*recorded), written) << "the file is a whole written form";
  EXPECT_TRUE(recorded->RpmPackages.Update);
  EXPECT_TRUE(recorded->RpmPackages.Override);
  EXPECT_FALSE(recorded->RpmPackages.Install);
  EXPECT_TRUE(sleeps_.empty());
}

// Should even the error line find no memory, it still reaches standard error, unstamped.
TEST_F(RunTest, OutOfMemoryLineGetsOutWhenLoggingItFailsToo) {
  writeFile("hostprep.yaml", kEverything);
  Logger::instance().setSink([](std::string_view) { throw std::bad_alloc(); });

  ::testing::internal::CaptureStderr();
  const int status = runWith({"--all"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: out of memory\n");
  EXPECT_EQ(status, 1);
}

TEST_F(RunTest, NoActionAndCommandLineErrorsTouchNoFile) {
  EXPECT_EQ(runWith({"-reboot", "5", "-verbose"}), 0);
  EXPECT_THAT(log_, ElementsAre("No action specified."));
  EXPECT_EQ(runWith({"-x"}), 2);
  EXPECT_EQ(runWith({"-h"}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/hostprep-status.yaml"));
  EXPECT_TRUE(runner_.calls().empty());
}

namespace lock {

// A dnf 4 host whose PID file names process 4242, alive for the first `held_looks` looks; the
// file is newer than the process.
LockReads heldFor(std::shared_ptr<int> looks, int held_looks) {
  const auto boot = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  return {
      .read = [looks, held_looks](const std::string& path) -> Result<std::string> {
        if (path == "/var/lib/dnf/rpmdb_lock.pid") return std::string("4242");
        if (path == "/proc/stat") return std::string("btime 1700000000\n");
        if (path == "/proc/4242/stat" && (*looks)++ < held_looks) {
          return std::string("4242 (python3) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0");
        }
        return Error{"open " + path + ": no such file or directory", ENOENT};
      },
      .modified = [boot](const std::string&) -> Result<std::chrono::system_clock::time_point> {
        return boot + std::chrono::seconds(60);
      },
      .lockedBy = [](const std::string&) -> Result<std::optional<pid_t>> {
        return std::optional<pid_t>();
      },
  };
}

}  // namespace lock

// The wait before each package transaction: one budget for the run, the transaction given up on
// at its end is not run and its slot not recorded, the run goes on and ends unfinished.
TEST_F(RunTest, APackageManagerHeldPastTheBudgetFailsItsSlotsAndTheRunGoesOn) {
  writeFile("hostprep.yaml", kEverything);
  auto looks = std::make_shared<int>(0);
  Host host{.runner = runner_,
            .checkConnectivity = [](const std::string&) { return Status(); },
            .sleep =
                [this](std::chrono::seconds wait) {
                  sleeps_.push_back(wait);
                  return 0;
                },
            .workingDirectory = [this]() -> Result<std::string> { return dir_; },
            .packageTools = dnf4Host,
            .lockReads = lock::heldFor(looks, 1000)};

  EXPECT_EQ(run({"hostprep", "--update", "--install", "--units", "--lock-wait", "3"}, host), 3);

  EXPECT_EQ(sleeps_, std::vector<std::chrono::seconds>(3, std::chrono::seconds(1)));
  EXPECT_THAT(programsCalled(),
              ElementsAre("systemctl enable", "systemctl disable", "systemctl mask"));
  EXPECT_FALSE(status().RpmPackages.Update);
  EXPECT_FALSE(status().RpmPackages.Install);
  EXPECT_TRUE(status().SystemdUnits.Enable);
  EXPECT_THAT(log_, ::testing::IsSupersetOf(
                        {"Waiting for the package manager: process 4242 (python3) holds it; 0 s "
                         "of 3.",
                         "Gave up waiting for the package manager after 3 s: process 4242 "
                         "(python3) holds it.",
                         "Error updating system: package manager busy: process 4242 (python3)",
                         "Error installing packages: htop"}));
}

// The host's sleep holds the stop signals back, as the reboot's wait needs; after the lock's
// wait they are let through again, so that a stop during a later tool still ends the run.
TEST_F(RunTest, TheLockWaitLeavesStopSignalsAsItFoundThem) {
  writeFile("hostprep.yaml", kEverything);
  auto looks = std::make_shared<int>(0);
  Host host{.runner = runner_,
            .checkConnectivity = [](const std::string&) { return Status(); },
            .sleep = sleepFor,
            .workingDirectory = [this]() -> Result<std::string> { return dir_; },
            .packageTools = dnf4Host,
            .lockReads = lock::heldFor(looks, 1)};

  EXPECT_EQ(run({"hostprep", "--install"}, host), 0);

  EXPECT_EQ(*looks, 2) << "held at the first look, free at the second";
  sigset_t mask;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
  EXPECT_TRUE(status().RpmPackages.Install);
}

}  // namespace
}  // namespace hostprep
