#include "common/read_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "common/open_file.h"
#include "common/system_error.h"

namespace hostprep {
namespace {

// "64 MiB" for a whole number of mebibytes, otherwise the count of bytes.
std::string sizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Error tooLarge(std::string_view path, size_t limit) {
  std::string text = "read ";
  text += path;
  text += ": file is larger than ";
  text += sizeText(limit);
  return Error{std::move(text), EFBIG};
}

// The character devices that give their bytes at once, endless or empty, however long they are
// read (null, zero, full, random, urandom); reading any other device can wait for input for ever
// (a terminal, a serial line) or mean something to its driver.
bool isHarmlessDevice(dev_t device) {
  constexpr unsigned kMemoryMajor = 1;
  constexpr unsigned kMinors[] = {3, 5, 7, 8, 9};
  if (major(device) != kMemoryMajor) return false;
  for (unsigned minor_number : kMinors) {
    if (minor(device) == minor_number) return true;
  }
  return false;
}

// Why a file of this kind is not read, or nullptr when it is.
const char* refusal(const struct stat& info, Devices devices = Devices::kMemoryDevices) {
  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFDIR:  // reading it fails at once, with its own error
      return nullptr;
    case S_IFIFO:
      return "is a named pipe, not a regular file";
    case S_IFSOCK:
      return "is a socket, not a regular file";
    case S_IFBLK:
      return "is a block device, not a regular file";
    case S_IFCHR:
      return devices == Devices::kMemoryDevices && isHarmlessDevice(info.st_rdev)
                 ? nullptr
                 : "is a character device, not a regular file";
    default:
      return "is not a regular file";
  }
}

Error refused(std::string_view path, const char* why) {
  std::string text = "open ";
  text += path;
  text += ": ";
  text += why;
  return Error{std::move(text)};
}

}  // namespace

Status checkFileKind(const std::string& path, Devices devices) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  if (const char* why = refusal(info, devices)) return refused(path, why);
  return {};
}

Result<std::string> readWholeFile(const std::string& path, size_t limit) {
  // Looked at before opening: opening a FIFO waits for a writer, and opening a device already
  // reaches its driver. O_NONBLOCK keeps a FIFO put in its place meanwhile from stopping the
  // open, and the descriptor's own kind is checked again.
  if (Status kind = checkFileKind(path); !kind) return kind.error();
  int fd = openRetrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return pathError("open", path, errno);

  std::string content;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int saved = errno;
    ::close(fd);
    return pathError("stat", path, saved);
  }
  if (const char* why = refusal(info)) {
    ::close(fd);
    return refused(path, why);
  }
  if (S_ISREG(info.st_mode)) {
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
      ::close(fd);
      return tooLarge(path, limit);
    }
    // The size is known: one allocation of it rather than doubling up to twice of it.
    content.reserve(static_cast<size_t>(info.st_size));
  }
  // Reading stops one byte past the limit: that byte alone tells a file of exactly `limit` bytes
  // from a longer one, and nothing beyond it is ever held.
  char buffer[65536];
  while (content.size() <= limit) {
    const size_t left = limit - content.size();
    const size_t wanted = left < sizeof buffer ? left + 1 : sizeof buffer;
    ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return pathError("read", path, saved);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (content.size() > limit) return tooLarge(path, limit);
  return content;
}

Result<std::vector<std::string>> readFilesEndingIn(const std::string& directory,
                                                   std::string_view suffix, size_t limit) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) {
    const int code = errno;
    if (code == ENOENT) return std::vector<std::string>{};
    return Error{"open " + directory + ": " + errnoText(code), code};
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() > suffix.size() && name.ends_with(suffix)) names.emplace_back(name);
  }
  if (errno != 0) return Error{"read " + directory + ": " + errnoText(errno), errno};
  std::sort(names.begin(), names.end());
  std::vector<std::string> contents;
  contents.reserve(names.size());
  for (const std::string& name : names) {
    std::string path = directory;
    path.append("/").append(name);
    Result<std::string> content = readWholeFile(path, limit);
    if (!content.ok()) return content.error();
    contents.push_back(std::move(*content));
  }
  return contents;
}

}  // namespace hostprep
