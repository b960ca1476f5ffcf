/*
 * Holds a package transaction back while another process has the package manager's lock.
 * untilFree() looks at the lock, sleeps and looks again, adding each sleep to waited_; that total
 * outlives the call, so a later transaction gets only what is left of the budget. giveUp() turns a
 * stale lock or a spent budget into the error returned to the caller.
 */
#include "tasks/lock_wait.h"

#include <algorithm>
#include <string>
#include <utility>

namespace hostprep {
namespace {

std::string seconds(std::chrono::seconds count) { return std::to_string(count.count()); }

// dnf 4 waits for any live process that its file names, so a stale file holds a transaction as
// long as that process lives, which may be for ever (a daemon that was given the PID again).
std::string staleText(const LockHolder& holder) {
  return "stale lock " + holder.file + ": it names " + holderText(holder) +
         ", which started after the file was written; dnf would wait for it";
}

}  // namespace

PackageLockWait::PackageLockWait(std::chrono::seconds budget, Look look, Sleeper sleep,
                                 LineSink log, bool verbose)
    : budget_(budget),
      look_(std::move(look)),
      sleep_(std::move(sleep)),
      log_(log),
      verbose_(verbose) {}

PackageLockWait PackageLockWait::preview(std::chrono::seconds budget, Look look, LineSink log) {
  // The null sleeper is never called: with preview_ set, untilFree() returns before it reaches the
  // sleep.
  PackageLockWait wait(budget, std::move(look), nullptr, log, false);
  wait.preview_ = true;
  return wait;
}

Status PackageLockWait::giveUp(const LockHolder& holder) {
  if (holder.stale) {
    log_("The package manager cannot start: " + staleText(holder) + "; remove the file.");
    return Error{"package manager busy: " + staleText(holder)};
  }
  log_("Gave up waiting for the package manager after " + seconds(waited_) +
       " s: " + holderText(holder) + " holds it.");
  return Error{"package manager busy: " + holderText(holder)};
}

Status PackageLockWait::untilFree() {
  std::optional<LockHolder> logged;
  std::chrono::seconds logged_at{0};
  for (;;) {
    Result<std::optional<LockHolder>> holder = look_();
    if (!holder) {
      if (verbose_)
        log_("The package manager's lock could not be looked at: " + holder.error().text);
      return {};
    }
    if (!*holder) return {};
    const LockHolder& held = **holder;
    if (preview_) {
      // Only the last holder is remembered, across calls: A, then B, then A again gives three
      // lines.
      if (named_ != held) {
        log_(held.stale
                 ? "The package manager cannot start: " + staleText(held) +
                       "; a run would not run its package commands."
                 : "The package manager is busy: " + holderText(held) +
                       " holds it; a run would wait up to " + seconds(budget_) + " s in all.");
        named_ = held;
      }
      return {};
    }
    // Tested after the look, so a lock that comes free during the last sleep still counts as
    // success, and a budget of 0 fails on a held lock without sleeping.
    if (held.stale || waited_ >= budget_) return giveUp(held);
    // At once, again every minute, and whenever another process takes over.
    if (logged != held || waited_ - logged_at >= kLogInterval) {
      log_("Waiting for the package manager: " + holderText(held) + " holds it; " +
           seconds(waited_) + " s of " + seconds(budget_) + ".");
      logged = held;
      logged_at = waited_;
    }
    // waited_ is below budget_ here, so the step is never zero: a budget of 3 s gives looks at 0,
    // 1, 2 and 3 s.
    const std::chrono::seconds step = std::min(kPollInterval, budget_ - waited_);
    sleep_(step);
    waited_ += step;
  }
}

}  // namespace hostprep
