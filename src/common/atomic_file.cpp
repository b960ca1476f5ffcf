#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/open_file.h"
#include "common/paths.h"
#include "common/system_error.h"

namespace hostprep {
namespace {

// Read from /proc so that the umask is never changed, even for a moment; the classic
// umask(0)-and-restore dance is the fallback where /proc is not mounted.
mode_t currentUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      constexpr char kField[] = "Umask:";
      if (std::strncmp(line, kField, sizeof kField - 1) != 0) continue;
      const char* digits = line + sizeof kField - 1;
      char* end = nullptr;
      unsigned long mask = std::strtoul(digits, &end, 8);
      if (end != digits) {
        std::fclose(status);
        return static_cast<mode_t>(mask);
      }
    }
    std::fclose(status);
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A temporary file's name beside `target` up to the six characters that mkostemp chooses.
std::string tempPrefix(const std::string& target) {
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return "." + base + ".tmp-";
}

bool isTempSuffix(std::string_view suffix) {
  constexpr size_t kRandomLength = 6;
  if (suffix.size() != kRandomLength) return false;
  for (char c : suffix) {
    if (!isAsciiAlnum(c)) return false;
  }
  return true;
}

// Creates a temporary file beside `target` with the mode and owner that `target` has, or that
// a new file would get. -1 when that cannot be done; the temporary file is then gone again.
int createTempBeside(const std::string& target, const struct stat* existing,
                     std::string& temp_path) {
  std::string name = directoryOf(target) + "/" + tempPrefix(target) + "XXXXXX";
  // mkostemp creates with O_CREAT|O_EXCL and mode 0600, so nobody else can open it meanwhile.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;

  bool ok;
  if (existing != nullptr) {
    struct stat own;
    ok = ::fstat(fd, &own) == 0;
    // Ownership first: chown clears set-user-ID and set-group-ID bits that chmod then restores.
    if (ok && (own.st_uid != existing->st_uid || own.st_gid != existing->st_gid)) {
      ok = ::fchown(fd, existing->st_uid, existing->st_gid) == 0;
    }
    ok = ok && ::fchmod(fd, existing->st_mode & 07777) == 0;
  } else {
    ok = ::fchmod(fd, 0666 & ~currentUmask()) == 0;
  }
  if (!ok) {
    ::close(fd);
    ::unlink(name.c_str());
    return -1;
  }
  temp_path = std::move(name);
  return fd;
}

// Writes all of `bytes` to `fd`; errors read "write PATH: description".
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Takes room for `size` bytes in the file `fd`, as writing them would; errors read "write PATH:
// description". The blocks are allocated without their bytes where the file system can (the
// probe's bytes are thrown away, and writing a large file only to remove it costs the copy and
// the freeing); elsewhere they are written.
Status takeRoom(int fd, std::size_t size, const std::string& path) {
  if (size == 0) return {};
  int failed = 0;
  do {
    failed = ::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
  } while (failed == EINTR);
  if (failed == 0) return {};
  if (failed != EOPNOTSUPP && failed != ENOSYS) return pathError("write", path, failed);
  static const std::string kBlock(std::size_t{64} * 1024, '\n');
  for (std::size_t left = size; left > 0;) {
    const std::size_t part = std::min(left, kBlock.size());
    if (Status written = writeAll(fd, std::string_view(kBlock).substr(0, part), path); !written) {
      return written;
    }
    left -= part;
  }
  return {};
}

// Whether the file at `path` can be opened for writing, without truncating or creating it.
Status probeWritable(const std::string& path) {
  int fd = openRetrying(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return pathError("open", path, errno);
  ::close(fd);
  return {};
}

void syncDirectoryOf(const std::string& path) {
  int fd = openRetrying(directoryOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse to sync a directory; the rename has happened by now either way,
  // so the new content is what every reader sees and there is nothing to report.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

FileReplacement::FileReplacement(std::string path, std::string target, std::string temp_path,
                                 int fd)
    : path_(std::move(path)),
      target_(std::move(target)),
      temp_path_(std::move(temp_path)),
      fd_(fd) {}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_path_(std::exchange(other.temp_path_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      committed_(other.committed_) {}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty() && !committed_) ::unlink(temp_path_.c_str());
}

Result<FileReplacement> FileReplacement::open(const std::string& path) {
  std::string target = followFinalLinks(path);
  if (!target.empty()) {
    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    // Renaming over a hard-linked file would detach it from its other names, and over a device
    // or pipe would put a regular file in its place; those, and anything that cannot even be
    // examined, are left to the in-place open below.
    bool replaceable = exists ? S_ISREG(st.st_mode) && st.st_nlink == 1 : errno == ENOENT;
    if (replaceable) {
      std::string temp_path;
      int fd = createTempBeside(target, exists ? &st : nullptr, temp_path);
      if (fd >= 0) return FileReplacement(path, std::move(target), std::move(temp_path), fd);
    }
  }

  int fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return pathError("open", path, errno);
  return FileReplacement(path, path, "", fd);
}

Status FileReplacement::write(std::string_view bytes) { return writeAll(fd_, bytes, path_); }

Status FileReplacement::commit() {
  int fd = std::exchange(fd_, -1);
  if (inPlace()) {
    // Written in place, the bytes are already in the file, but only the sync makes them outlast
    // a power loss: the caller goes on to act on what it recorded (the next command, a reboot).
    // A device such as /dev/null has nothing to sync (EINVAL), and a failing close adds nothing
    // the caller could act on.
    if (::fsync(fd) != 0 && errno != EINVAL) {
      int saved = errno;
      ::close(fd);
      return pathError("sync", path_, saved);
    }
    ::close(fd);
    committed_ = true;
    return {};
  }
  if (::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    return pathError("sync", path_, saved);
  }
  if (::close(fd) != 0) return pathError("close", path_, errno);
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) return pathError("rename", path_, errno);
  committed_ = true;
  syncDirectoryOf(target_);
  return {};
}

void removeLeftoverTemporaries(const std::string& path) {
  const std::string target = followFinalLinks(path);
  if (target.empty()) return;
  const std::string prefix = tempPrefix(target);
  int dir_fd = openRetrying(directoryOf(target), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    ::close(dir_fd);
    return;
  }
  // Collected first: removing entries while reading the directory may skip others.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.starts_with(prefix) &&
        isTempSuffix(name.substr(prefix.size()))) {
      leftovers.emplace_back(name);
    }
  }
  // Removing is tidying only: what cannot be removed is left for the next run.
  for (const std::string& name : leftovers) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::closedir(listing);
}

Status probeFileCreation(const std::string& path) {
  // A new file, through a temporary one or in place, needs a directory to write and search.
  if (::faccessat(AT_FDCWD, directoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return pathError("open", path, errno);
  }
  return {};
}

Status probeReplacement(const std::string& path, std::size_t size) {
  const std::string target = followFinalLinks(path);
  struct stat st;
  const bool exists = !target.empty() && ::stat(target.c_str(), &st) == 0;
  const bool replaceable =
      !target.empty() && (exists ? S_ISREG(st.st_mode) && st.st_nlink == 1 : errno == ENOENT);
  std::string temp_path;
  int fd = replaceable ? createTempBeside(target, exists ? &st : nullptr, temp_path) : -1;
  if (fd < 0) return exists ? probeWritable(path) : probeFileCreation(path);

  Status written = takeRoom(fd, size, path);
  if (written && ::fsync(fd) != 0) written = pathError("sync", path, errno);
  ::close(fd);
  ::unlink(temp_path.c_str());
  if (!written) return written;
  return exists ? probeWritable(path) : Status{};
}

}  // namespace hostprep
