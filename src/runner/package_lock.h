#ifndef HOSTPREP_RUNNER_PACKAGE_LOCK_H_
#define HOSTPREP_RUNNER_PACKAGE_LOCK_H_

// A look at the package tool's own lock before a transaction, so that a run can wait for another
// program's transaction within a bound of its own rather than inside the tool, which waits for
// ever. The look only reads: files and /proc through LockReads, rpm-ostree's status through the
// CommandRunner. It takes no lock and changes nothing.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "runner/command_runner.h"
#include "runner/package_commands.h"

namespace hostprep {

// Who holds the lock. `pid` is 0 where the tool names no process: rpm-ostree runs every
// transaction in its daemon on behalf of a client, and its status names the transaction.
struct LockHolder {
  pid_t pid = 0;
  std::string command = {};  // the process's name as /proc tells it, or the transaction's title
  // dnf 4's PID file names a live process that started after the file was written: a PID used
  // again after the transaction that wrote it died, so no transaction at all. dnf 4 waits for
  // any live process its file names all the same, so the command would never start.
  bool stale = false;
  std::string file = {};  // the lock file that names it; empty for rpm-ostree's daemon

  bool operator==(const LockHolder&) const = default;
};

// "process 4242 (python3)", "process 4242" when its name could not be read, "an unnamed process
// (lock FILE)" when neither the lock nor its file names one, or "rpm-ostree transaction install"
// for the daemon's.
std::string holderText(const LockHolder& holder);

// What the look reads of the host, behind a seam so that it is tested with fakes.
struct LockReads {
  // A small file's whole content: a PID file, /proc/PID/stat, /proc/stat.
  std::function<Result<std::string>(const std::string& path)> read;
  // When the file was last written.
  std::function<Result<std::chrono::system_clock::time_point>(const std::string& path)> modified;
  // Whether a lock (fcntl or flock) is held on the file, tested on an open of its own that takes
  // nothing it keeps: nullopt when it is free, the holder's PID when the system names it, 0 when
  // it is held by a process it does not name.
  std::function<Result<std::optional<pid_t>>(const std::string& path)> lockedBy;
  // The unit of /proc/PID/stat's start time.
  long clock_ticks_per_second = 100;
};

// The reads of this host.
LockReads hostLockReads();

// The process's name and its start on the wall clock from /proc/PID/stat and /proc/stat's boot
// time, as the two texts read; an error for a text it cannot read.
struct ProcessStart {
  std::string command;
  std::chrono::system_clock::time_point started;
};
Result<ProcessStart> parseProcessStart(std::string_view stat, std::string_view system_stat,
                                       long clock_ticks_per_second);

// `rpm-ostree status --json`.
Command transactionStatusCommand();
// The holder that its output names in a non-null "transaction", or nullopt for null; an error for
// output that is no such document.
Result<std::optional<LockHolder>> parseTransactionStatus(std::string_view json);

// The holder of `tools`' lock, or nullopt when it is free. An error says what could not be read;
// the caller then lets the tool decide.
Result<std::optional<LockHolder>> lookForLockHolder(PackageTools tools, CommandRunner& runner,
                                                    const LockReads& reads);

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_PACKAGE_LOCK_H_
