#ifndef HOSTPREP_TESTS_TASKS_TASK_TEST_H_
#define HOSTPREP_TESTS_TASKS_TASK_TEST_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "support/fake_runner.h"
#include "support/log_capture.h"
#include "tasks/actions.h"
#include "tasks/tasks.h"

namespace hostprep::testing {

// One run of a task against the fake runner, and everything it must leave behind.
struct TaskCase {
  std::string label = {};
  Config config = {};
  bool verbose = false;
  std::function<void(FakeRunner&)> script =
      nullptr;                          // answers for the fake; none means all succeed
  std::vector<std::string> lines = {};  // log messages without the time stamp
  std::vector<RunCall> calls = {};
  bool result = false;  // progress worth recording
  bool failed = false;  // an error was logged
  // The host's package tools; by default those of the configuration's variant with dnf 4.
  std::optional<PackageTools> tools = std::nullopt;
  bool upgrade_image = false;  // the host runs from an image whose upgrade is the update
};

// The task of the registry's slot `status_key` on its items in `config`, as a run calls it.
inline TaskOutcome runSlotTask(std::string_view status_key, const TaskContext& context,
                               const Config& config) {
  const Slot* slot = findSlot(status_key);
  EXPECT_NE(slot, nullptr) << status_key;
  return slot == nullptr ? TaskOutcome{} : runTask(*slot, context, itemsOf(*slot, config));
}

// Collects what the tasks log, without the time stamp and the line end.
class TaskTest : public ::testing::Test {
 protected:
  // Each case through the task of the slot `status_key`.
  void runCases(std::string_view status_key, const std::vector<TaskCase>& cases) {
    for (const TaskCase& c : cases) {
      SCOPED_TRACE(c.label);
      log_.clear();
      FakeRunner runner;
      if (c.script) c.script(runner);
      const PackageTools tools =
          c.tools.value_or(isFcos(c.config) ? PackageTools::kOstree : PackageTools::kDnf);
      TaskOutcome result = runSlotTask(status_key,
                                       TaskContext{.verbose = c.verbose,
                                                   .runner = runner,
                                                   .tools = tools,
                                                   .upgrade_image = c.upgrade_image},
                                       c.config);
      EXPECT_EQ(result.progressed(), c.result);
      EXPECT_EQ(result.failed(), c.failed);
      EXPECT_THAT(log_.messages(), ::testing::ElementsAreArray(c.lines));
      EXPECT_THAT(runner.calls(), ::testing::ElementsAreArray(c.calls));
    }
  }

  LogCapture log_;
};

// rpm answers for a host on which exactly `installed` are installed.
inline std::function<void(FakeRunner&)> installedPackages(std::vector<std::string> installed) {
  return [installed](FakeRunner& runner) {
    runner.onProgram("rpm", notInstalled());
    for (const std::string& name : installed) runner.onCall("rpm", {"-q", name}, {});
  };
}

inline RunCall rpmQuery(const std::string& name) { return {"rpm", {"-q", name}, false, true}; }

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_TASKS_TASK_TEST_H_
