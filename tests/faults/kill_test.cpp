// hostprep killed with SIGKILL at random moments, over and over, each run carrying on from
// what the one before it left: the status file is only ever missing (before the first run
// created it) or exactly a written form, a recorded flag is never lost, and a recorded task is
// never run again.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/status.h"
#include "faults/status_form.h"
#include "support/hostprep_run.h"
#include "support/written_forms.h"

namespace hostprep::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kIterations = 200;
constexpr auto kTimeBudget = 120s;

// Every task has several items, so a run spends its time spread over many tool calls and ten
// status rewrites.
std::string taskHeavyConfig() {
  auto list = [](const std::string& prefix, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? ", " : "") + prefix + std::to_string(i);
    return text + "]";
  };
  return "rpm_repositories:\n  add: " + list("repo-on-", 4) +
         "\n  remove: " + list("repo-off-", 4) + "\nrpm_packages:\n  install: " + list("pkg-", 8) +
         "\n  uninstall: " + list("old-", 4) +
         "\n  override:\n    - {from: vim-minimal, to: vim-enhanced}\n"
         "    - {from: nano, to: micro}\nsystemd_units:\n  enable: " +
         list("on-", 4) + "\n  disable: " + list("off-", 4) + "\n  mask: " + list("masked-", 4) +
         "\ndocker_images:\n  pull: " + list("registry.example/image-", 4) + "\n";
}

// What each slot of taskHeavyConfig() lists: its ledger entry once recorded.
std::vector<LedgerEntry> taskHeavyItems() {
  auto names = [](const std::string& prefix, int count) {
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) items.push_back(prefix + std::to_string(i));
    return items;
  };
  return {{"RpmRepositoriesAdd", names("repo-on-", 4)},
          {"RpmRepositoriesRemove", names("repo-off-", 4)},
          {"RpmPackagesOverride", {}, {{"vim-minimal", "vim-enhanced"}, {"nano", "micro"}}},
          {"RpmPackagesInstall", names("pkg-", 8)},
          {"RpmPackagesUninstall", names("old-", 4)},
          {"SystemdUnitsEnable", names("on-", 4)},
          {"SystemdUnitsDisable", names("off-", 4)},
          {"SystemdUnitsMask", names("masked-", 4)},
          {"DockerImagesPull", names("registry.example/image-", 4)}};
}

// The calls by which each recorded task would show that it ran again.
struct TaskCalls {
  std::string_view status_key;
  std::vector<std::string> call_prefix;
};
const TaskCalls kTaskCalls[] = {
    {"RpmRepositoriesAdd", {"dnf", "-y", "config-manager", "--set-enabled"}},
    {"RpmRepositoriesRemove", {"dnf", "-y", "config-manager", "--set-disabled"}},
    {"RpmPackagesUpdate", {"dnf", "-y", "-v", "update"}},
    {"RpmPackagesOverride", {"dnf", "-y", "swap"}},
    {"RpmPackagesInstall", {"dnf", "-y", "-v", "install"}},
    {"RpmPackagesUninstall", {"dnf", "-y", "-v", "remove"}},
    {"SystemdUnitsEnable", {"systemctl", "enable"}},
    {"SystemdUnitsDisable", {"systemctl", "disable"}},
    {"SystemdUnitsMask", {"systemctl", "mask"}},
    {"DockerImagesPull", {"docker", "pull"}},
};

bool startsWith(const std::vector<std::string>& call, const std::vector<std::string>& prefix) {
  return call.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), call.begin());
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox().writeFile("config.yaml", taskHeavyConfig());
    // Half the packages to remove are installed, so every package task has work to do.
    sandbox().setInstalled({"old-0", "old-1", "vim-minimal", "nano"});
  }

  Sandbox& sandbox() { return host_.sandbox(); }
  ProcessSpec runSpec() const {
    return host_.spec({"--all", "--config", "config.yaml", "--status", "status.yaml"});
  }

  HostprepRun host_;
};

TEST_F(KillTest, StatusFileIsAlwaysWholeAndRerunsCarryOn) {
  // A slot missing from kTaskCalls would never be caught running again.
  std::vector<std::string_view> watched;
  for (const TaskCalls& task : kTaskCalls) watched.push_back(task.status_key);
  std::vector<std::string_view> slots;
  for (const StatusKey* key : slotKeys()) slots.push_back(key->status_key);
  ASSERT_THAT(watched, ::testing::ElementsAreArray(slots));

  // How long one whole run takes here; the kills are spread over that time.
  ProcessResult whole = host_.run(runSpec());
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  const auto started = Clock::now();
  std::filesystem::remove(sandbox().path("status.yaml"));
  ProcessResult timed = host_.run(runSpec());
  ASSERT_EQ(timed.exit_status, 0) << timed.err;
  const auto run_time =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  std::filesystem::remove(sandbox().path("status.yaml"));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay_us(0, run_time.count() * 3 / 4);
  int iterations = 0, killed = 0, completed = 0, killed_with_file = 0;
  std::set<std::string> forms_seen;
  ConfigInit before;  // the flags when the iteration started
  bool file_before = false;
  const auto deadline = Clock::now() + kTimeBudget;

  for (; iterations < kIterations && Clock::now() < deadline; ++iterations) {
    SCOPED_TRACE("iteration " + std::to_string(iterations));
    std::filesystem::remove(sandbox().path("calls.log"));
    ProcessResult result;
    {
      Process process(runSpec());
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      process.signal(SIGKILL);
      result = process.finish(60s);
    }  // the stand-in tools of the run are killed with it here
    ASSERT_FALSE(result.timed_out);
    std::this_thread::sleep_for(5ms);  // a write in flight when the tools were killed lands

    std::optional<std::string> content = sandbox().readFile("status.yaml");
    if (result.signal == SIGKILL) {
      ++killed;
      if (content) ++killed_with_file;
    } else {
      ++completed;
      ASSERT_EQ(result.exit_status, 0) << result.err;
      ASSERT_EQ(splitStderr(result.err).back().text, kReportLastLine);
    }
    ASSERT_TRUE(content || !file_before) << "the status file went missing";
    if (content) {
      ASSERT_TRUE(isWrittenStatusForm(*content)) << "not a written form:\n" << *content;
      forms_seen.insert(*content);
      ConfigInit after = decodeConfigInit(*content).value();
      if (file_before) {
        ASSERT_EQ(after.System.DeployedAt, before.System.DeployedAt);
      }
      for (const StatusFlag& flag : kStatusFlags) {
        ASSERT_TRUE(!flag.flag(before) || flag.flag(after)) << flag.key << " was lost";
      }
      // Each flag came with its ledger entry, whole, in the same rewrite, and only with it.
      StatusFlags recorded;
      for (const StatusKey& key : kStatusKeys) {
        if (key.flag) recorded.*key.flag = findStatusFlag(key.status_key)->flag(after);
      }
      ASSERT_EQ(*content, statusFileText(after.System.DeployedAt, recorded, taskHeavyItems()));
      // A task recorded before this run began made no call in it.
      for (const auto& call : sandbox().calls()) {
        for (const TaskCalls& task : kTaskCalls) {
          ASSERT_FALSE(findStatusFlag(task.status_key)->flag(before) &&
                       startsWith(call, task.call_prefix))
              << task.status_key << " ran again";
        }
      }
      before = after;
      file_before = true;
    }
    // A finished host starts over, so that later kills again meet every stage of a run.
    if (result.signal == 0) {
      ASSERT_EQ(content.value_or(""),
                statusFileText(before.System.DeployedAt, kEverySlotDone, taskHeavyItems()));
      std::filesystem::remove(sandbox().path("status.yaml"));
      before = ConfigInit{};
      file_before = false;
    }
  }

  // A rerun after the last kill finishes the work.
  ProcessResult rerun = host_.run(runSpec());
  ASSERT_EQ(rerun.exit_status, 0) << rerun.err;
  const std::string last = sandbox().readFile("status.yaml").value_or("");
  EXPECT_EQ(last, statusFileText(decodeConfigInit(last).value().System.DeployedAt, kEverySlotDone,
                                 taskHeavyItems()));

  std::cout << "kill test: " << iterations << " runs, " << killed << " killed (" << killed_with_file
            << " with a status file), " << completed << " finished, " << forms_seen.size()
            << " distinct status files seen, a whole run takes " << run_time.count() / 1000
            << " ms\n";
  EXPECT_GT(killed_with_file, 0) << "no kill came after the status file was created";
}

}  // namespace
}  // namespace hostprep::testing
