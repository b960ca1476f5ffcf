#ifndef HOSTPREP_TASKS_TASKS_H_
#define HOSTPREP_TASKS_TASKS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

#include "config/config.h"
#include "runner/command_runner.h"
#include "runner/package_commands.h"

namespace hostprep {

// What a task did. `progressed`: progress worth recording. `failed`: it logged an error, so the
// run did not finish its job even when other items of the same task went through. A task that
// found nothing to do has neither.
struct TaskResult {
  bool progressed = false;
  bool failed = false;
};

// What every task works with: the configuration (read only), the verbose switch, the runner that
// its commands go through, and the host's package tools, decided once per run.
struct TaskContext {
  const Config& config;
  bool verbose = false;
  CommandRunner& runner;
  PackageTools tools = PackageTools::kDnf;
};

// The synchronization tasks. Each reads its part of the configuration, runs its commands one at
// a time, logs its own lines and returns what it did. None of them ends the run.
using Task = TaskResult (*)(const TaskContext& context);

// repositories.cpp
TaskResult addRepositories(const TaskContext& context);
TaskResult removeRepositories(const TaskContext& context);

// update.cpp
TaskResult updateRpmPackages(const TaskContext& context);

// overrides.cpp
TaskResult overrideRpmPackages(const TaskContext& context);

// packages.cpp
TaskResult installRpmPackages(const TaskContext& context);
TaskResult uninstallRpmPackages(const TaskContext& context);

// units.cpp
TaskResult enableSystemdUnits(const TaskContext& context);
TaskResult disableSystemdUnits(const TaskContext& context);
TaskResult maskSystemdUnits(const TaskContext& context);

// images.cpp
TaskResult pullDockerImages(const TaskContext& context);

// reboot.cpp
// Waits the given time before a reboot; returns 0 when the time ran out, or the signal that cut
// the wait short.
using Sleeper = std::function<int(std::chrono::seconds)>;

// The longest wait that rebootSystem asks for, so that the wait in seconds still fits a
// std::chrono::seconds; larger delays are shortened to it.
inline constexpr uint64_t kMaxRebootDelayMinutes =
    static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max() / 60);

// Holds back every signal that would end the process and can be caught (terminatingSignals():
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, ...) in the calling thread from now on, so
// that none of them ends the process between recording a reboot and knowing whether it was
// handed over.
void holdStopSignals();

// Waits `duration` on the monotonic clock unless one of those signals comes first (or is
// already pending); returns 0 or that signal. It holds them back as holdStopSignals() does, also
// after the wait: the caller decides what a held signal means. Any other signal neither shortens
// nor stretches the wait.
int sleepFor(std::chrono::seconds duration);

// How a reboot went: handed over to systemctl, refused by it, or not asked for because
// `signal` cut the wait short.
struct RebootOutcome {
  bool handed_over = false;
  int signal = 0;
};

// Logs the wait, sleeps `delay_minutes` minutes through `sleep`, then runs `systemctl reboot`
// quietly. A wait cut short by a signal is logged and nothing is run; a refused reboot is logged.
RebootOutcome rebootSystem(uint64_t delay_minutes, CommandRunner& runner, const Sleeper& sleep);

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_TASKS_H_
