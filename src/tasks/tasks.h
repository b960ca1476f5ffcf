#ifndef HOSTPREP_TASKS_TASKS_H_
#define HOSTPREP_TASKS_TASKS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "runner/command_runner.h"
#include "runner/package_commands.h"

namespace hostprep {

// One changing command that a task issued, and how it ended: `error` holds the runner's text
// (as "exit status 1", without any framing of the log) when it failed. Under a preview's runner
// a command is held back and counts as having worked.
struct CommandOutcome {
  Command command;
  std::optional<std::string> error = std::nullopt;

  bool operator==(const CommandOutcome&) const = default;
};

// What became of one item of a task's list.
enum class ItemResult {
  kDone,     // its command worked
  kFailed,   // its command failed
  kSkipped,  // already in place, so no command was issued for it
};

// One item: its name as the configuration gives it (an override by its target), its result, and
// the command that carried it (an index into TaskOutcome::commands; several items share a batch
// command such as one installation of many packages). A skipped item has none.
struct ItemOutcome {
  std::string name;
  ItemResult result = ItemResult::kDone;
  std::optional<std::size_t> command = std::nullopt;

  bool operator==(const ItemOutcome&) const = default;
};

// What a task did, per item and per command, in order. Look-ups that decided what to do are not
// commands and are not listed.
struct TaskOutcome {
  std::vector<CommandOutcome> commands;
  std::vector<ItemOutcome> items;

  // Progress worth recording: some command worked.
  bool progressed() const;
  // Some command failed (and the task logged it), so the task did not do its whole job even when
  // other items went through. A task that found nothing to do neither progressed nor failed.
  bool failed() const;
  // The error text of `item`'s command, or nullptr when it has none.
  const std::string* errorOf(const ItemOutcome& item) const;
};

// Where a task's own lines go: the log in a run, nowhere in a preview (whose lines are its own).
using LineSink = void (*)(std::string_view line);

class PackageLockWait;  // tasks/lock_wait.h

// What every task works with besides its items: the verbose switch, the runner that its commands
// go through, the host's package tools, decided once per run, where its lines go, whether the
// update is the image's upgrade, and the wait for another program's package transaction (none:
// the tools are not looked at).
struct TaskContext {
  bool verbose = false;
  CommandRunner& runner;
  PackageTools tools = PackageTools::kDnf;
  LineSink log = logLine;
  // The host runs from a container image and its update is the image's own upgrade.
  bool upgrade_image = false;
  PackageLockWait* package_lock = nullptr;
};

// Runs `command` through the context's runner and adds it to `outcome`; returns its index.
std::size_t issue(const TaskContext& context, const Command& command, TaskOutcome& outcome);
// The same for a package transaction (an update, a swap, an installation or a removal), once the
// package manager is free: where the context's wait gives up, the command is not run and fails
// with the wait's error.
std::size_t issueTransaction(const TaskContext& context, const Command& command,
                             TaskOutcome& outcome);

// The synchronization tasks are declared with the action table (tasks/actions.h), which names
// each one once beside its slot. Each works on the items its slot's row hands it, runs its
// commands one at a time, writes its own lines to the context's sink and returns per item what it
// did. None of them ends the run.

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

// How a reboot went: handed over to systemctl, refused by it (`error` is the runner's text), or
// not asked for because `signal` cut the wait short.
struct RebootOutcome {
  bool handed_over = false;
  int signal = 0;
  std::optional<std::string> error = std::nullopt;
};

// Logs the wait, sleeps `delay_minutes` minutes through `sleep`, calls `before_handover`, then
// runs `systemctl reboot` quietly. A wait cut short by a signal is logged and nothing else is
// done; a `before_handover` that returns false holds the reboot back: nothing is run or logged
// (the caller says why), and the outcome is neither handed over nor signalled. A refused reboot
// is logged, but a command that fails while a SIGTERM is held for the caller was ended by the
// shutdown it started: that reboot was handed over.
RebootOutcome rebootSystem(uint64_t delay_minutes, CommandRunner& runner, const Sleeper& sleep,
                           const std::function<bool()>& before_handover);

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_TASKS_H_
