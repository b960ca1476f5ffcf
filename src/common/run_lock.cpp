#include "common/run_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "common/open_file.h"
#include "common/paths.h"
#include "common/system_error.h"

namespace hostprep {
namespace {

struct Opened {
  std::string path;
  int fd = -1;
  bool is_lock_file = false;
  bool writable = false;
};

// Beside the file itself, so that a run through a symbolic link and a run through its target
// take the same lock.
std::string lockPathFor(const std::string& status_path) {
  const std::string target = followFinalLinks(status_path);
  return (target.empty() ? status_path : target) + ".lock";
}

// A process may not be able to create or write the lock file where it may not write the
// directory; it then takes what is there to lock, as the status write takes what it can write.
// O_NONBLOCK keeps a FIFO planted at the path from stopping the open; it is refused below.
Result<Opened> openLockTarget(const std::string& status_path) {
  const std::string lock_path = lockPathFor(status_path);
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = openRetrying(lock_path, O_RDWR | O_CREAT | kFlags, 0644);
  if (fd >= 0) return Opened{lock_path, fd, true, true};
  const int code = errno;
  if (code != EACCES && code != EPERM && code != EROFS) return pathError("open", lock_path, code);

  fd = openRetrying(lock_path, O_RDONLY | kFlags);
  if (fd >= 0) return Opened{lock_path, fd, true, false};
  if (errno != ENOENT) return pathError("open", lock_path, errno);
  // No lock file and none can be made: the status file is then written in place, so its inode
  // stays the one locked. Without a status file either, nothing can be recorded here at all.
  fd = openRetrying(status_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) return Opened{status_path, fd, false, false};
  return pathError("open", lock_path, code);
}

std::optional<pid_t> holderOf(int fd) {
  char text[32];
  ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return std::nullopt;
  pid_t pid = 0;
  auto [end, error] = std::from_chars(text, text + n, pid);
  if (error != std::errc() || pid <= 0 || end == text + n || *end != '\n') return std::nullopt;
  // A process that is gone did not hold it (the lock is taken by other means than a run).
  if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
  return pid;
}

// Only a hint for waiting runs, so a failure to write it is no reason to stop.
void writeHolder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
  }
}

int flockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<RunLock> RunLock::acquire(const std::string& status_path, const WaitNotice& on_wait) {
  Result<Opened> opened = openLockTarget(status_path);
  if (!opened) return opened.error();
  RunLock lock(opened->path, opened->fd);

  struct stat st;
  if (::fstat(lock.fd_, &st) != 0) return pathError("stat", lock.path_, errno);
  if (!S_ISREG(st.st_mode)) return Error{"lock " + lock.path_ + ": not a regular file"};

  // The lock is tried again and again rather than waited for in flock(2): a run that blocked
  // there could not see the holder change, when the one it waited for ends and a third run,
  // not this one, takes the lock.
  constexpr std::chrono::milliseconds kRetryInterval(50);
  std::optional<pid_t> told;
  bool waiting = false;
  while (flockRetrying(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return pathError("lock", lock.path_, errno);
    std::optional<pid_t> holder = opened->is_lock_file ? holderOf(lock.fd_) : std::nullopt;
    // A holder that is not known (yet) is no news once one was named: between two holders the
    // file names the one that ended for a moment.
    if (!waiting || (holder && holder != told)) {
      if (on_wait) on_wait(holder);
      told = holder;
      waiting = true;
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
  if (opened->writable) writeHolder(lock.fd_);
  return lock;
}

bool RunLock::failedOnDirectory(const Error& error) {
  return error.code == ENOENT || error.code == ENOTDIR || error.code == EACCES ||
         error.code == EPERM || error.code == EROFS;
}

RunLock::RunLock(RunLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

RunLock::~RunLock() {
  // Closing the only descriptor of the open file gives the lock up.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Whether this process could create a file in `directory`: 0, or why not.
int creationBlockedIn(const std::string& directory) {
  return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The steps of openLockTarget, with the creation of the lock file only asked about. An empty
// path stands for a lock file the run would create, and hold at once.
Result<Opened> openExistingLockTarget(const std::string& status_path) {
  const std::string lock_path = lockPathFor(status_path);
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = openRetrying(lock_path, O_RDONLY | kFlags);
  if (fd >= 0) return Opened{lock_path, fd, true, false};
  if (errno != ENOENT) return pathError("open", lock_path, errno);
  const int code = creationBlockedIn(directoryOf(lock_path));
  if (code == 0) return Opened{};
  if (code != EACCES && code != EPERM && code != EROFS) return pathError("open", lock_path, code);
  fd = openRetrying(status_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) return Opened{status_path, fd, false, false};
  return pathError("open", lock_path, code);
}

}  // namespace

Result<LockProbe> probeRunLock(const std::string& status_path) {
  Result<Opened> opened = openExistingLockTarget(status_path);
  if (!opened) return opened.error();
  if (opened->path.empty()) return LockProbe{};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{opened->fd};
  const int fd = opened->fd;
  const std::string& path = opened->path;

  struct stat st;
  if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
  // The run opens it for writing, which a directory refuses.
  if (S_ISDIR(st.st_mode) && opened->is_lock_file) return pathError("open", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error{"lock " + path + ": not a regular file"};
  if (flockRetrying(fd, LOCK_SH | LOCK_NB) == 0) return LockProbe{};
  if (errno != EWOULDBLOCK) return pathError("lock", path, errno);
  return LockProbe{true, opened->is_lock_file ? holderOf(fd) : std::nullopt};
}

}  // namespace hostprep
