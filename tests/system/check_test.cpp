// --check against the real tools of scripts/real-sandbox's hosts: dnf 4 and dnf5 repositories
// and packages, systemd unit links, ostree remotes and the sandbox's container engine. Before any
// run the preview names exactly the commands the runs then issue and changes nothing; on a
// finished host every recorded slot matches; and each change made afterwards by hand, with the
// tools themselves, shows as one difference that names the item.

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "system/real_host.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAreArray;

// A change made by hand after the work was recorded, and the line the preview shows for it.
struct Drift {
  std::vector<std::string> command;  // run inside the sandbox; none where only the file changed
  std::string line;
};

// The preview's last line where no step has work to do.
std::string summary(int differences) {
  return "Preview: 0 steps with work to do, " + std::to_string(differences) +
         (differences == 1 ? " difference" : " differences") +
         " from the configuration, 0 findings in the configuration; nothing was changed.";
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The preview's lines about slots and the reboot, in order.
std::vector<std::string> slotLines(const std::vector<std::string>& messages) {
  std::vector<std::string> lines;
  for (const std::string& line : messages) {
    for (std::string_view prefix : {"Pending ", "Recorded ", "Drift in ", "Reboot: "}) {
      if (startsWith(line, prefix)) lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> driftLines(const std::vector<std::string>& messages) {
  std::vector<std::string> lines;
  std::copy_if(messages.begin(), messages.end(), std::back_inserter(lines),
               [](const std::string& line) { return startsWith(line, "Drift in "); });
  return lines;
}

class CheckTest : public RealHostTest {
 protected:
  CheckTest() = default;
  explicit CheckTest(std::string base) : RealHostTest(std::move(base)) {}

  ProcessResult check(const std::vector<std::string>& options) const {
    return hostprep(concat({"--check"}, options));
  }

  // On a host where the recorded work is in place: every recorded slot in `recorded`, in order,
  // nothing to do, and the status file as it was.
  void expectFinished(const std::vector<std::string>& options,
                      const std::vector<std::string>& recorded) const {
    const std::string status = readFile(share("status.yaml"));
    ProcessResult preview = check(options);
    EXPECT_EQ(preview.exit_status, 0) << preview.err;
    std::vector<std::string> messages = stampedMessages(preview.err);
    EXPECT_THAT(slotLines(messages), ElementsAreArray(recorded)) << preview.err;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), summary(0));
    EXPECT_EQ(readFile(share("status.yaml")), status);
  }

  // Makes each change, then expects the preview to report each of them and nothing else.
  void expectDrift(const std::vector<std::string>& options,
                   const std::vector<Drift>& drifts) const {
    std::vector<std::string> expected;
    for (const Drift& drift : drifts) {
      if (!drift.command.empty()) {
        ProcessResult changed = inside(drift.command);
        ASSERT_EQ(changed.exit_status, 0) << ::testing::PrintToString(drift.command) << "\n"
                                          << changed.err;
      }
      expected.push_back(drift.line);
    }
    const std::string status = readFile(share("status.yaml"));
    ProcessResult preview = check(options);
    EXPECT_EQ(preview.exit_status, 3) << preview.err;
    std::vector<std::string> messages = stampedMessages(preview.err);
    EXPECT_THAT(driftLines(messages), ElementsAreArray(expected)) << preview.err;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), summary(static_cast<int>(drifts.size())));
    EXPECT_EQ(readFile(share("status.yaml")), status);
  }
};

// --- dnf 4: the preview against the runs, the finished host, drift ----------------------------

const std::string kDnfConfig =
    std::string("variant: fedora\nversion: 1.0\n") + kPackageWorkSections + R"(systemd_units:
  enable: [sample-web.service]
  disable: [sample-cron.service]
  mask: [sample-print.service]
docker_images:
  pull: [registry.example.org/tools/toolbox:latest]
)";

// What the two runs of kDnfConfig on a fresh host issue: the package work, the reboot that ends
// the first run, and the units and images of the run after it.
const std::vector<std::string> kRunCommands = {
    "dnf -y config-manager --set-enabled sample-updates",
    "dnf -y config-manager --set-disabled sample-extras",
    "dnf -y -v update",
    "dnf -y swap sample-editor-minimal sample-editor-full",
    "dnf -y -v install sample-htop sample-jq",
    "dnf -y -v remove sample-nano",
    "systemctl reboot",
    "systemctl enable sample-web.service",
    "systemctl disable sample-cron.service",
    "systemctl mask sample-print.service",
    "docker pull registry.example.org/tools/toolbox:latest",
};

// The calls that only read the host: the look-ups and queries, which a preview makes too.
const char* const kReadOnly[] = {"dnf -q repolist --all", "systemctl is-enabled *",
                                 "docker image inspect *"};

// The commands a preview announces, in order; the reboot it announces is the `systemctl reboot`
// that a run makes for it.
std::vector<std::string> announcedCommands(const std::vector<std::string>& messages) {
  static const std::regex kWouldRun("Pending [a-z_.]+: would run (.*)");
  std::vector<std::string> commands;
  for (const std::string& line : messages) {
    std::smatch match;
    if (std::regex_match(line, match, kWouldRun)) commands.push_back(match[1]);
    if (startsWith(line, "Reboot: a run would record it")) commands.push_back("systemctl reboot");
  }
  return commands;
}

// The commands a preview lists for its repairs, in order.
std::vector<std::string> repairCommands(const std::vector<std::string>& messages) {
  static const std::regex kWouldRun("Repair [a-z_.]+: would run (.*)");
  std::vector<std::string> commands;
  for (const std::string& line : messages) {
    std::smatch match;
    if (std::regex_match(line, match, kWouldRun)) commands.push_back(match[1]);
  }
  return commands;
}

// The package work's slots of a finished host, as the preview shows them.
std::vector<std::string> packageWorkRecorded() {
  return {"Recorded rpm_repositories.add: matches the host",
          "Recorded rpm_repositories.remove: matches the host",
          "Recorded rpm_packages.update: not compared with the host",
          "Recorded rpm_packages.override: matches the host",
          "Recorded rpm_packages.install: matches the host",
          "Recorded rpm_packages.uninstall: matches the host"};
}

// Every slot of a finished host, as the preview shows it.
std::vector<std::string> allRecorded() {
  return concat(packageWorkRecorded(), {"Recorded systemd_units.enable: matches the host",
                                        "Recorded systemd_units.disable: matches the host",
                                        "Recorded systemd_units.mask: matches the host",
                                        "Recorded docker_images.pull: matches the host"});
}

// What a preview must leave as it found it.
struct HostState {
  std::vector<std::string> packages;
  std::string repositories;
  std::map<std::string, std::string> unit_links;
  bool status_file = false;
  bool lock_file = false;
  bool pulls = false;
  bool power_calls = false;
};

class DnfCheckTest : public CheckTest {
 protected:
  // A recorder in front of dnf, systemctl (the sandbox's stand-in, itself in front of the real
  // one) and docker: each call goes to /var/log/sandbox/tool.calls as "TOOL ARGS" and on to the
  // tool. It is still named dnf, so the host stays a dnf 4 host.
  void recordToolCalls() const {
    ProcessResult installed = inside({"sh", "-euc", R"(
for tool in dnf systemctl docker; do
  real=$(command -v "$tool")
  if [ "$real" = "/usr/local/sbin/$tool" ]; then
    mv "$real" "/usr/local/libexec/$tool.recorded"
    real=/usr/local/libexec/$tool.recorded
  fi
  printf '#!/bin/sh\necho "%s $*" >>/var/log/sandbox/tool.calls\nexec %s "$@"\n' \
    "$tool" "$real" >"/usr/local/sbin/$tool"
  chmod 0755 "/usr/local/sbin/$tool"
done
)"});
    ASSERT_EQ(installed.exit_status, 0) << installed.err;
  }

  // The recorded calls that may change something, in order.
  std::vector<std::string> changingCalls() const {
    std::vector<std::string> calls;
    std::istringstream lines(readFile(root("/var/log/sandbox/tool.calls")));
    for (std::string line; std::getline(lines, line);) {
      bool read_only = std::any_of(std::begin(kReadOnly), std::end(kReadOnly),
                                   [&](const char* p) { return fnmatch(p, line.c_str(), 0) == 0; });
      if (!read_only) calls.push_back(line);
    }
    return calls;
  }

  HostState state() const {
    HostState state;
    state.packages = packages();
    state.repositories = readFile(root("/etc/yum.repos.d/sample.repo"));
    const std::filesystem::path units = root("/etc/systemd/system");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(units)) {
      if (!entry.is_symlink()) continue;
      state.unit_links[entry.path().lexically_relative(units).string()] =
          std::filesystem::read_symlink(entry.path()).string();
    }
    state.status_file = std::filesystem::exists(share("status.yaml"));
    state.lock_file = std::filesystem::exists(share("status.yaml.lock"));
    state.pulls = std::filesystem::exists(root("/var/log/sandbox/engine.pulls"));
    state.power_calls = std::filesystem::exists(root("/var/log/sandbox/power.calls"));
    return state;
  }
};

void expectSameHost(const HostState& before, const HostState& after) {
  EXPECT_EQ(after.packages, before.packages);
  EXPECT_EQ(after.repositories, before.repositories);
  EXPECT_EQ(after.unit_links, before.unit_links);
  EXPECT_EQ(after.status_file, before.status_file);
  EXPECT_EQ(after.lock_file, before.lock_file);
  EXPECT_EQ(after.pulls, before.pulls);
  EXPECT_EQ(after.power_calls, before.power_calls);
}

TEST_F(DnfCheckTest, PreviewNamesWhatTheRunsIssueThenTheFinishedHostMatchesUntilChangedByHand) {
  writeFile(share("hostprep.yaml"), kDnfConfig);
  ASSERT_NO_FATAL_FAILURE(recordToolCalls());
  const HostState fresh = state();
  ASSERT_FALSE(fresh.status_file);

  ProcessResult preview = check({"--all", "--reboot", "1"});
  ASSERT_EQ(preview.exit_status, 3) << preview.err;
  EXPECT_THAT(announcedCommands(stampedMessages(preview.err)), ElementsAreArray(kRunCommands))
      << preview.err;
  EXPECT_THAT(changingCalls(), ::testing::IsEmpty());
  expectSameHost(fresh, state());

  // The reboot's minute is waited out for real, once; the second run is the one after it.
  for (int run = 0; run < 2; ++run) {
    ProcessResult done = hostprep({"--all", "--reboot", "1"});
    ASSERT_EQ(done.exit_status, 0) << done.err;
  }
  EXPECT_THAT(changingCalls(), ElementsAreArray(kRunCommands));

  const std::vector<std::string> all = {"--all"};
  expectFinished(all, allRecorded());

  expectDrift(all,
              {
                  {{"dnf", "-y", "config-manager", "--set-disabled", "sample-updates"},
                   "Drift in rpm_repositories.add: repository 'sample-updates' is not enabled"},
                  {{"dnf", "-y", "config-manager", "--set-enabled", "sample-extras"},
                   "Drift in rpm_repositories.remove: repository 'sample-extras' is enabled"},
                  {{"dnf", "-y", "swap", "sample-editor-full", "sample-editor-minimal"},
                   "Drift in rpm_packages.override: package 'sample-editor-full' is not installed"},
                  {{"rpm", "-e", "sample-htop"},
                   "Drift in rpm_packages.install: package 'sample-htop' is not installed"},
                  {{"dnf", "-y", "install", "sample-nano"},
                   "Drift in rpm_packages.uninstall: package 'sample-nano' is installed"},
                  {{"systemctl", "disable", "sample-web.service"},
                   "Drift in systemd_units.enable: unit 'sample-web.service' is disabled"},
                  {{"systemctl", "enable", "sample-cron.service"},
                   "Drift in systemd_units.disable: unit 'sample-cron.service' is enabled"},
                  {{"systemctl", "unmask", "sample-print.service"},
                   "Drift in systemd_units.mask: unit 'sample-print.service' is disabled"},
              });
}

// A finished host changed by hand in six ways: the repair's preview lists one command for each
// change and changes nothing, the repair issues exactly those, and the host matches afterwards.
TEST_F(DnfCheckTest, RepairPutsBackWhatWasChangedByHand) {
  writeFile(share("hostprep.yaml"), kDnfConfig);
  ProcessResult done = hostprep({"--all"});  // no reboot asked for: one run does everything
  ASSERT_EQ(done.exit_status, 0) << done.err;
  const std::string finished = readFile(share("status.yaml"));
  for (const std::vector<std::string>& change : std::vector<std::vector<std::string>>{
           {"rpm", "-e", "sample-htop"},
           {"dnf", "-y", "install", "sample-nano"},
           {"dnf", "-y", "config-manager", "--set-enabled", "sample-extras"},
           {"systemctl", "disable", "sample-web.service"},
           {"systemctl", "unmask", "sample-print.service"},
           {"docker", "image", "rm", "registry.example.org/tools/toolbox:latest"}}) {
    ProcessResult changed = inside(change);
    ASSERT_EQ(changed.exit_status, 0) << ::testing::PrintToString(change) << "\n" << changed.err;
  }
  ASSERT_NO_FATAL_FAILURE(recordToolCalls());
  const std::vector<std::string> repairs = {
      "dnf -y config-manager --set-disabled sample-extras",
      "dnf -y -v install sample-htop",
      "dnf -y -v remove sample-nano",
      "systemctl enable sample-web.service",
      "systemctl mask sample-print.service",
      "docker pull registry.example.org/tools/toolbox:latest",
  };

  ProcessResult preview = check({"--repair", "--all"});
  EXPECT_EQ(preview.exit_status, 3) << preview.err;
  EXPECT_THAT(repairCommands(stampedMessages(preview.err)), ElementsAreArray(repairs))
      << preview.err;
  EXPECT_THAT(changingCalls(), ::testing::IsEmpty());

  ProcessResult repair = hostprep({"--repair", "--all"});
  EXPECT_EQ(repair.exit_status, 0) << repair.err;
  EXPECT_THAT(changingCalls(), ElementsAreArray(repairs)) << repair.err;
  EXPECT_EQ(readFile(share("status.yaml")), finished);

  expectFinished({"--all"}, allRecorded());
}

// --- images: what the sandbox's engine has pulled ---------------------------------------------

TEST_F(CheckTest, PulledImageMatchesAndImagesNeverPulledDrift) {
  const std::string pulled = "registry.example.org/tools/toolbox:latest";
  writeFile(share("hostprep.yaml"), "docker_images:\n  pull: [" + pulled + "]\n");
  ProcessResult run = hostprep({"--images"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  expectFinished({"--images"}, {"Recorded docker_images.pull: matches the host"});

  // Another tag of the pulled name, and another name with the pulled tag, added to the list
  // since it was recorded: the recorded one still matches, and a run would pull the two added.
  writeFile(share("hostprep.yaml"),
            "docker_images:\n  pull: [" + pulled +
                ", registry.example.org/tools/toolbox:1.0, registry.example.org/tools/other]\n");
  const std::string status = readFile(share("status.yaml"));
  ProcessResult preview = check({"--images"});
  EXPECT_EQ(preview.exit_status, 3) << preview.err;
  EXPECT_THAT(
      stampedMessages(preview.err),
      ::testing::IsSupersetOf(
          {"Added to docker_images.pull since it was recorded: "
           "registry.example.org/tools/toolbox:1.0, registry.example.org/tools/other",
           "Recorded docker_images.pull: matches the host",
           "Added docker_images.pull: would run docker pull "
           "registry.example.org/tools/toolbox:1.0",
           "Added docker_images.pull: would run docker pull registry.example.org/tools/other"}))
      << preview.err;
  EXPECT_EQ(readFile(share("status.yaml")), status);
}

// --- ostree remotes ---------------------------------------------------------------------------

// hostprep gives `ostree remote add` no address, so no run can add a remote (see
// real_host_test.cpp); the status file records the repository work as done, as it stands on a
// host whose remote sample-old was set up with it and which never had sample-never.
TEST_F(CheckTest, FcosRemotesMatchUntilChangedByHand) {
  writeFile(share("hostprep.yaml"), R"(variant: fcos
rpm_repositories:
  add: [sample-old]
  remove: [sample-never]
)");
  writeFile(share("status.yaml"),
            statusFileText("2026-12-15T13:00:00Z",
                           {.Rebooted = true, .RepositoriesAdd = true, .RepositoriesRemove = true},
                           {{"RpmRepositoriesAdd", {"sample-old"}},
                            {"RpmRepositoriesRemove", {"sample-never"}}}));
  expectFinished({"--repo"}, {"Recorded rpm_repositories.add: matches the host",
                              "Recorded rpm_repositories.remove: matches the host"});
  expectDrift({"--repo"},
              {{{"ostree", "remote", "delete", "sample-old"},
                "Drift in rpm_repositories.add: repository 'sample-old' is not configured on this "
                "host"},
               {{"ostree", "remote", "add", "--no-gpg-verify", "sample-never", "file:///srv/none"},
                "Drift in rpm_repositories.remove: repository 'sample-never' is enabled"}});
}

// --- dnf5: repositories and packages as dnf5 lists them ---------------------------------------

class Dnf5CheckTest : public CheckTest {
 protected:
  Dnf5CheckTest() : CheckTest("dnf5") {}
};

TEST_F(Dnf5CheckTest, FinishedHostMatchesUntilChangedByHand) {
  writeFile(share("hostprep.yaml"),
            std::string("variant: fedora\nversion: 41\n") + kPackageWorkSections);
  const std::vector<std::string> package_work = {"--repo", "--update", "--override", "--install",
                                                 "--uninstall"};
  ProcessResult run = hostprep(package_work);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(packages(), kPackagesAfterPackageWork);

  expectFinished(package_work, packageWorkRecorded());
  expectDrift(package_work,
              {
                  {{"dnf", "-y", "config-manager", "setopt", "sample-updates.enabled=0"},
                   "Drift in rpm_repositories.add: repository 'sample-updates' is not enabled"},
                  {{"dnf", "-y", "config-manager", "setopt", "sample-extras.enabled=1"},
                   "Drift in rpm_repositories.remove: repository 'sample-extras' is enabled"},
                  {{"dnf", "-y", "swap", "sample-editor-full", "sample-editor-minimal"},
                   "Drift in rpm_packages.override: package 'sample-editor-full' is not installed"},
                  {{"rpm", "-e", "sample-htop"},
                   "Drift in rpm_packages.install: package 'sample-htop' is not installed"},
                  {{"dnf", "-y", "install", "sample-nano"},
                   "Drift in rpm_packages.uninstall: package 'sample-nano' is installed"},
              });

  // The repair puts all five back; the swap back to the full editor is the override's task.
  ProcessResult preview = check(concat({"--repair"}, package_work));
  EXPECT_EQ(preview.exit_status, 3) << preview.err;
  EXPECT_THAT(repairCommands(stampedMessages(preview.err)),
              ElementsAreArray({
                  "dnf -y config-manager setopt --create-missing-dir sample-updates.enabled=1",
                  "dnf -y config-manager setopt --create-missing-dir sample-extras.enabled=0",
                  "dnf -y swap sample-editor-minimal sample-editor-full",
                  "dnf -y install sample-htop",
                  "dnf -y remove sample-nano",
              }))
      << preview.err;
  ProcessResult repair = hostprep(concat({"--repair"}, package_work));
  EXPECT_EQ(repair.exit_status, 0) << repair.err;
  EXPECT_EQ(packages(), kPackagesAfterPackageWork);
  expectFinished(package_work, packageWorkRecorded());
}

}  // namespace
}  // namespace hostprep::testing
