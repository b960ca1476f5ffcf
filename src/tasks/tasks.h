#ifndef HOSTPREP_TASKS_TASKS_H_
#define HOSTPREP_TASKS_TASKS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

#include "config/config.h"
#include "runner/command_runner.h"

namespace hostprep {

// The synchronization tasks. Each reads its part of `config`, runs its commands one at a time
// through `runner` with `verbose`, logs its own lines and returns true when it made progress
// worth recording. None of them ends the run.

// repositories.cpp
bool addRepositories(const Config& config, bool verbose, CommandRunner& runner);
bool removeRepositories(const Config& config, bool verbose, CommandRunner& runner);

// update.cpp
bool updateRpmPackages(const Config& config, bool verbose, CommandRunner& runner);

// overrides.cpp
bool overrideRpmPackages(const Config& config, bool verbose, CommandRunner& runner);

// packages.cpp
bool installRpmPackages(const Config& config, bool verbose, CommandRunner& runner);
bool uninstallRpmPackages(const Config& config, bool verbose, CommandRunner& runner);

// units.cpp
bool enableSystemdUnits(const Config& config, bool verbose, CommandRunner& runner);
bool disableSystemdUnits(const Config& config, bool verbose, CommandRunner& runner);
bool maskSystemdUnits(const Config& config, bool verbose, CommandRunner& runner);

// images.cpp
bool pullDockerImages(const Config& config, bool verbose, CommandRunner& runner);

// reboot.cpp
using Sleeper = std::function<void(std::chrono::seconds)>;

// The longest wait that rebootSystem asks for, so that the wait in seconds still fits a
// std::chrono::seconds; larger delays are shortened to it.
inline constexpr uint64_t kMaxRebootDelayMinutes =
    static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max() / 60);

// A sleep that resumes after a signal interrupts it, until `duration` has passed.
void sleepFor(std::chrono::seconds duration);

// Logs the wait, sleeps `delay_minutes` minutes through `sleep`, then runs
// `systemctl reboot` quietly and logs a failure.
void rebootSystem(uint64_t delay_minutes, CommandRunner& runner, const Sleeper& sleep);

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_TASKS_H_
