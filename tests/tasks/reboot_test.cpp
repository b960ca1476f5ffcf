#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "task_test.h"

namespace hostprep::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using RebootTest = TaskTest;

TEST_F(RebootTest, WaitsTheGivenMinutesThenRebootsQuietly) {
  const std::string not_found = "exec: \"systemctl\": executable file not found in $PATH";
  const std::chrono::seconds longest(std::chrono::seconds::max().count() / 60 * 60);
  struct Case {
    const char* label;
    uint64_t delay;
    Status answer;
    std::chrono::seconds slept;
    std::vector<std::string> lines;
  } cases[] = {
      {"one minute keeps the plural",
       1,
       {},
       std::chrono::seconds(60),
       {"Waiting 1 minutes before rebooting."}},
      {"minutes, not seconds",
       5,
       {},
       std::chrono::seconds(300),
       {"Waiting 5 minutes before rebooting."}},
      {"a delay too long to sleep is shortened",
       UINT64_MAX,
       {},
       longest,
       {"Waiting 18446744073709551615 minutes before rebooting."}},
      {"failed reboot command",
       2,
       Error{not_found},
       std::chrono::seconds(120),
       {"Waiting 2 minutes before rebooting.", "Error rebooting the system: " + not_found}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lines_.clear();
    FakeRunner runner;
    runner.onProgram("systemctl", c.answer);
    std::vector<std::chrono::seconds> sleeps;
    bool accepted = rebootSystem(c.delay, runner, [&](std::chrono::seconds duration) {
      EXPECT_TRUE(runner.calls().empty()) << "slept after the reboot command";
      sleeps.push_back(duration);
    });
    EXPECT_EQ(accepted, c.answer.ok());
    EXPECT_THAT(sleeps, ElementsAre(c.slept));
    EXPECT_THAT(runner.calls(), ElementsAre(RunCall{"systemctl", {"reboot"}, false}));
    EXPECT_THAT(lines_, ElementsAreArray(c.lines));
  }
}

std::atomic<int> alarms{0};

void countAlarm(int) { ++alarms; }

TEST(SleepForTest, SleepsTheFullDurationThroughAnInterruption) {
  struct sigaction action {};
  action.sa_handler = countAlarm;  // no SA_RESTART: the sleep really is interrupted
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval halfway{};
  halfway.it_value.tv_usec = 500'000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &halfway, nullptr), 0);
  alarms = 0;

  auto start = std::chrono::steady_clock::now();
  sleepFor(std::chrono::seconds(1));
  auto elapsed = std::chrono::steady_clock::now() - start;

  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(alarms, 1);
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

}  // namespace
}  // namespace hostprep::testing
