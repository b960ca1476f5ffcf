#ifndef HOSTPREP_TASKS_LOCK_WAIT_H_
#define HOSTPREP_TASKS_LOCK_WAIT_H_

#include <chrono>
#include <functional>
#include <optional>

#include "common/result.h"
#include "runner/package_lock.h"
#include "tasks/tasks.h"

namespace hostprep {

// The wait for another program's package transaction before each of the run's own: the tools
// wait for a lock without limit (dnf) or fail at once (rpm-ostree), so the run looks at the lock
// itself and waits within one budget for the whole run, however many transactions it has.
class PackageLockWait {
 public:
  using Look = std::function<Result<std::optional<LockHolder>>()>;

  // How often the lock is looked at while it is held, and how often the wait is logged.
  static constexpr std::chrono::seconds kPollInterval{1};
  static constexpr std::chrono::seconds kLogInterval{60};

  // A run's: waits up to `budget` in all, through `sleep`, logging to `log`. A look that fails
  // is told under `verbose` and lets the tool decide.
  PackageLockWait(std::chrono::seconds budget, Look look, Sleeper sleep, LineSink log,
                  bool verbose);

  // A preview's: never waits; names a holder it sees, once each, and what a run would do.
  static PackageLockWait preview(std::chrono::seconds budget, Look look, LineSink log);

  // Success once the lock is free; at the deadline, or for a lock that can never come free by
  // waiting, the error that the transaction fails with instead of being run.
  Status untilFree();

  // What the run has waited so far, all transactions together.
  std::chrono::seconds waited() const { return waited_; }

 private:
  Status giveUp(const LockHolder& holder);

  std::chrono::seconds budget_;
  Look look_;
  Sleeper sleep_;
  LineSink log_;
  bool verbose_ = false;
  bool preview_ = false;
  std::chrono::seconds waited_{0};
  std::optional<LockHolder> named_;  // preview: the holder last named
};

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_LOCK_WAIT_H_
