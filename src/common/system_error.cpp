#include "common/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace hostprep {

std::string errnoText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error pathError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(code);
  return Error{std::move(text), code};
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);

  std::string content;
  // Room for a regular file's whole size at once: a text grown as it comes is copied at every
  // step, and a large one touches about twice its size in fresh memory on the way.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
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
  return content;
}

}  // namespace hostprep
