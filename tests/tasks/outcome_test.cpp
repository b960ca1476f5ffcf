// What a task hands back besides its lines: per item its result and command, per command its
// error text as the runner gave it, without the log's framing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "task_test.h"

namespace hostprep::testing {
namespace {

// One row of the table: the task's key, its config, the runner's answers and the outcome expected.
// Rows are filled by position, so a field moved here must move in the table too. A null script
// leaves the runner with its default answers.
struct OutcomeCase {
  std::string label;
  std::string_view status_key;
  Config config;
  std::function<void(FakeRunner&)> script;
  std::vector<CommandOutcome> commands;
  std::vector<ItemOutcome> items;
};

// Sets the lists that the rows need and leaves the rest of the config at its defaults; overrides
// comes last because most callers leave it out.
Config withLists(std::vector<std::string> install, std::vector<std::string> enable,
                 std::vector<OverridePair> overrides = {}) {
  Config config;
  config.RpmPackages.Install = std::move(install);
  config.SystemdUnits.Enable = std::move(enable);
  config.RpmPackages.Override = std::move(overrides);
  return config;
}

using TaskOutcomeTest = TaskTest;

TEST_F(TaskOutcomeTest, NamesEachItemItsResultAndItsCommand) {
  // The scripts capture this by reference, so it has to outlive the loop that runs them.
  const Error failed{"exit status 1"};
  // The number in an expected item is the index of its command: git and tmux share command 0,
  // b.service points to command 1, and the skipped vim has none.
  const OutcomeCase cases[] = {
      {"one batch command for the pending packages; the installed one is skipped",
       "RpmPackagesInstall",
       withLists({"git", "vim", "tmux"}, {}),
       [&](FakeRunner& r) {
         // installedPackages returns a script, which is applied to this runner before the dnf
         // failure is added.
         installedPackages({"vim"})(r);
         r.onProgram("dnf", failed);
       },
       {{{"dnf", {"-y", "-v", "install", "git", "tmux"}}, "exit status 1"}},
       {{"git", ItemResult::kFailed, 0},
        {"vim", ItemResult::kSkipped, std::nullopt},
        {"tmux", ItemResult::kFailed, 0}}},
      {"one command per unit, a failure kept with its own",
       "SystemdUnitsEnable",
       withLists({}, {"a.service", "b.service"}),
       [&](FakeRunner& r) {
         // Fails a.service alone. The task still goes on to b.service, so there are two commands,
         // one with an error and one without.
         r.onCall("systemctl", {"enable", "a.service"}, failed);
       },
       {{{"systemctl", {"enable", "a.service"}}, "exit status 1"},
        {{"systemctl", {"enable", "b.service"}}, std::nullopt}},
       {{"a.service", ItemResult::kFailed, 0}, {"b.service", ItemResult::kDone, 1}}},
      {"an override is named by its target",
       "RpmPackagesOverride",
       withLists({}, {}, {{"vim-minimal", "vim-enhanced"}}),
       installedPackages({}),
       {{{"dnf", {"-y", "swap", "vim-minimal", "vim-enhanced"}}, std::nullopt}},
       {{"vim-enhanced", ItemResult::kDone, 0}}},
      {"the update works on the whole system: one command, no items",
       "RpmPackagesUpdate",
       Config{},
       nullptr,
       {{{"dnf", {"-y", "-v", "update"}}, std::nullopt}},
       {}},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new runner per row, so that answers scripted for one row cannot reach the next.
    FakeRunner runner;
    if (c.script) c.script(runner);
    TaskOutcome outcome =
        runSlotTask(c.status_key, TaskContext{false, runner, PackageTools::kDnf}, c.config);
    EXPECT_THAT(outcome.commands, ::testing::ElementsAreArray(c.commands));
    EXPECT_THAT(outcome.items, ::testing::ElementsAreArray(c.items));
    // errorOf has to give a text for a failed item and null for a done or skipped one, including
    // an item such as vim that has no command at all.
    for (const ItemOutcome& item : outcome.items) {
      const std::string* error = outcome.errorOf(item);
      EXPECT_EQ(error != nullptr, item.result == ItemResult::kFailed) << item.name;
    }
  }
}

// A preview's sink takes the task's lines instead of the process's log.
TEST_F(TaskOutcomeTest, LinesGoToTheContextsSink) {
  // Static, so that the sink below can use it without a capture. It keeps its contents if the test
  // is repeated in one process, hence the clear.
  static std::vector<std::string> taken;
  taken.clear();
  FakeRunner runner;
  Config config = withLists({}, {"a.service"});
  TaskContext context{false, runner, PackageTools::kDnf,
                      [](std::string_view line) { taken.emplace_back(line); }};
  runSlotTask("SystemdUnitsEnable", context, config);
  EXPECT_THAT(taken, ::testing::ElementsAre("Enabling systemd unit 'a.service'."));
  // Shows that the sink replaces the log rather than adding to it.
  EXPECT_TRUE(log_.messages().empty());
}

}  // namespace
}  // namespace hostprep::testing
