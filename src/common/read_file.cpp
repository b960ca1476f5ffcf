#include "common/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

}  // namespace

Result<std::string> readWholeFile(const std::string& path, size_t limit) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);

  std::string content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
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

}  // namespace hostprep
