#include "common/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/system_error.h"

namespace hostprep {
namespace {

// Matches the kernel's limit on symbolic links followed while resolving one path.
constexpr int kMaxLinkHops = 40;

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that `path` names once symbolic links in its last element are followed, even when
// that file does not exist yet. Empty when the chain cannot be followed (a loop, a target too
// long); opening the path itself then reports what is wrong.
std::string followLinks(const std::string& path) {
  std::string target = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer);
    if (n < 0) return target;  // not a link, or missing: this is the file
    if (static_cast<size_t>(n) == sizeof buffer) return "";
    std::string link(buffer, static_cast<size_t>(n));
    if (link.front() == '/') {
      target = std::move(link);
    } else {
      target = directoryOf(target).append("/").append(link);
    }
  }
  return "";
}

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

// Creates a temporary file beside `target` with the mode and owner that `target` has, or that
// a new file would get. -1 when that cannot be done; the temporary file is then gone again.
int createTempBeside(const std::string& target, const struct stat* existing,
                     std::string& temp_path) {
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string name = directoryOf(target) + "/." + base + ".tmp-XXXXXX";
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

void syncDirectoryOf(const std::string& path) {
  int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  std::string target = path.empty() ? "" : followLinks(path);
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

  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  return FileReplacement(path, path, "", fd);
}

Status FileReplacement::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status FileReplacement::commit() {
  int fd = std::exchange(fd_, -1);
  if (inPlace()) {
    // Written in place, the bytes are already in the file; a failing close adds nothing the
    // caller could act on.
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

Status probeFileCreation(const std::string& path) {
  // A new file, through a temporary one or in place, needs a directory to write and search.
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return pathError("open", path, errno);
  }
  return {};
}

}  // namespace hostprep
