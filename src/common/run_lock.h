#ifndef HOSTPREP_COMMON_RUN_LOCK_H_
#define HOSTPREP_COMMON_RUN_LOCK_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace hostprep {

// One run at a time per status file: an exclusive flock(2) on the lock file beside it, the
// path of the file that the status path names, through its symbolic links, with ".lock" added. The
// lock file is created when missing and never removed, since removing it would let a third run lock
// a new file that the waiting one never sees. It is opened close-on-exec, so a tool left running by
// a run never holds the lock, and without following a symbolic link, so a link planted at its path
// cannot make the run create or truncate another file. It holds the holder's process id, for the
// runs that wait.
//
// Where the lock file cannot be made (a directory the process may not write, where the status
// file is written in place for the same reason), the status file itself is locked: its inode
// then never changes.
class RunLock {
 public:
  // Called when another run holds the lock, before waiting for it, with its process id when the
  // lock file tells it; called again whenever the lock file names a holder other than the one
  // last told.
  using WaitNotice = std::function<void(std::optional<pid_t> holder)>;

  // Blocks until the lock is held. Errors read "OP PATH: description".
  static Result<RunLock> acquire(const std::string& status_path, const WaitNotice& on_wait);

  // True for an error of acquire() that the status file's directory caused: it is missing, is
  // not a directory, or may not be written and holds no status file. Reading or creating the
  // status file then fails on the same fault, in words about the file the operator chose.
  static bool failedOnDirectory(const Error& error);

  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  // Gives the lock up.
  ~RunLock();

  // The file locked: the lock file, or the status file where no lock file could be made.
  const std::string& path() const { return path_; }

 private:
  RunLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
};

// What a run would meet at the lock of `status_path`, found without creating anything.
struct LockProbe {
  bool held = false;            // another process holds it now
  std::optional<pid_t> holder;  // its process id, when the lock file tells it
};

// Errors are the ones RunLock::acquire would return where it cannot take the lock at all. The
// lock is tried for a moment, shared and without waiting; a run that tries it in that moment
// waits until it is let go again.
Result<LockProbe> probeRunLock(const std::string& status_path);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_RUN_LOCK_H_
