#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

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
    log_.clear();
    FakeRunner runner;
    runner.onProgram("systemctl", c.answer);
    std::vector<std::chrono::seconds> sleeps;
    int told = 0;
    RebootOutcome outcome = rebootSystem(
        c.delay, runner,
        [&](std::chrono::seconds duration) {
          EXPECT_TRUE(runner.calls().empty()) << "slept after the reboot command";
          EXPECT_EQ(told, 0) << "told of the handover before the wait";
          sleeps.push_back(duration);
          return 0;
        },
        [&] {
          EXPECT_TRUE(runner.calls().empty()) << "told of the handover after the reboot command";
          ++told;
          return true;
        });
    EXPECT_EQ(told, 1);
    EXPECT_EQ(outcome.handed_over, c.answer.ok());
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_THAT(sleeps, ElementsAre(c.slept));
    EXPECT_THAT(runner.calls(), ElementsAre(RunCall{"systemctl", {"reboot"}, false}));
    EXPECT_THAT(log_.messages(), ElementsAreArray(c.lines));
  }
}

// What had to be done before the handover failed (the report could not be written): the reboot
// is held back, with nothing run and nothing logged after the wait.
TEST_F(RebootTest, AFailedHandoverStepAsksForNoReboot) {
  FakeRunner runner;
  RebootOutcome outcome = rebootSystem(
      3, runner, [](std::chrono::seconds) { return 0; }, [] { return false; });
  EXPECT_FALSE(outcome.handed_over);
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_THAT(log_.messages(), ElementsAre("Waiting 3 minutes before rebooting."));
}

TEST_F(RebootTest, ASignalDuringTheWaitAsksForNoReboot) {
  for (const auto& [signal, name] :
       {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    log_.clear();
    FakeRunner runner;
    bool told = false;
    RebootOutcome outcome = rebootSystem(
        3, runner, [signal = signal](std::chrono::seconds) { return signal; },
        [&told] {
          told = true;
          return true;
        });
    EXPECT_FALSE(told) << "nothing is handed over";
    EXPECT_FALSE(outcome.handed_over);
    EXPECT_EQ(outcome.signal, signal);
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_THAT(log_.messages(),
                ElementsAre("Waiting 3 minutes before rebooting.",
                            std::string("Wait interrupted by ") + name + ", not rebooting."));
  }
}

// The shutdown that systemctl starts stops hostprep's unit, systemctl included, and can end the
// command before it returns: with the service manager's SIGTERM held for the run, that failure
// is the reboot under way, not a refused one. Any other held signal does not make it one, nor
// does a command that exited with a status of its own.
TEST_F(RebootTest, ARebootCommandEndedByTheShutdownItStartedWasHandedOver) {
  sigset_t saved;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &saved), 0);
  const struct {
    int signal;
    const char* error;
    bool handed_over;
  } cases[] = {
      {SIGTERM, "signal: terminated", true},
      {SIGINT, "signal: terminated", false},
      {SIGTERM, "exit status 1", false},
  };
  for (const auto& [signal, error, handed_over] : cases) {
    SCOPED_TRACE(std::string(error) + " with signal " + std::to_string(signal) + " held");
    log_.clear();
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, signal);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &held, nullptr), 0);
    ASSERT_EQ(pthread_kill(pthread_self(), signal), 0);
    FakeRunner runner;
    runner.onProgram("systemctl", Error{error});
    RebootOutcome outcome = rebootSystem(
        1, runner, [](std::chrono::seconds) { return 0; }, [] { return true; });
    timespec none{};
    EXPECT_EQ(sigtimedwait(&held, nullptr, &none), signal);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    EXPECT_EQ(outcome.handed_over, handed_over);
    EXPECT_THAT(runner.calls(), ElementsAre(RunCall{"systemctl", {"reboot"}, false}));
    if (handed_over) {
      EXPECT_THAT(log_.messages(), ElementsAre("Waiting 1 minutes before rebooting."));
    } else {
      EXPECT_THAT(log_.messages(),
                  ElementsAre("Waiting 1 minutes before rebooting.",
                              std::string("Error rebooting the system: ") + error));
    }
  }
}

// The real wait holds the stop signals back in the calling thread for good; each test restores
// the mask it found, so that the rest of the suite runs as it started.
class SleepForTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &saved_), 0); }
  void TearDown() override { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

std::atomic<int> alarms{0};

void countAlarm(int) { ++alarms; }

TEST_F(SleepForTest, SleepsTheFullDurationThroughAnotherSignal) {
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
  EXPECT_EQ(sleepFor(std::chrono::seconds(1)), 0);
  auto elapsed = std::chrono::steady_clock::now() - start;

  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(alarms, 1);
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

TEST_F(SleepForTest, AStopSignalEndsTheWaitAndStaysHeldBack) {
  const pthread_t waiting = pthread_self();
  std::thread stopper([waiting] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(waiting, SIGTERM);
  });
  auto start = std::chrono::steady_clock::now();
  const int received = sleepFor(std::chrono::seconds(30));
  auto elapsed = std::chrono::steady_clock::now() - start;
  stopper.join();

  EXPECT_EQ(received, SIGTERM);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // Still held: a second one stays pending instead of ending the test process.
  pthread_kill(waiting, SIGTERM);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGTERM), 1);
  // Taken off again before the mask is restored.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  timespec none{};
  EXPECT_EQ(sigtimedwait(&term, nullptr, &none), SIGTERM);
}

}  // namespace
}  // namespace hostprep::testing
