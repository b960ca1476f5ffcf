/*
 * Works on paths in two ways: by text alone, where ".." drops the element before it, and through
 * the file system, where readlink follows a final symbolic link. Absolute paths take their base
 * from a function the caller supplies, then are cleaned as text.
 */
#include "common/paths.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/system_error.h"

namespace hostprep {

namespace {

// Matches the kernel's limit on symbolic links followed while resolving one path.
constexpr int kMaxLinkHops = 40;

}  // namespace

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string followFinalLinks(const std::string& path) {
  if (path.empty()) return "";
  std::string target = path;
  // One more readlink than links allowed: after 40 links, the last call can still find a plain
  // file.
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer);
    if (n < 0) return target;  // not a link, or missing: this is the file
    // readlink cuts a long target short without an error, so a full buffer may hold only part of
    // it.
    if (n == 0 || static_cast<size_t>(n) == sizeof buffer) return "";
    std::string link(buffer, static_cast<size_t>(n));
    if (link.front() == '/') {
      target = std::move(link);
    } else {
      // A relative target starts from the link's own directory: /a/b linking to c gives /a/c.
      target = directoryOf(target).append("/").append(link);
    }
  }
  return "";
}

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing to keep
    } else if (part == "..") {
      // "a/../../b" pushes a, pops it, keeps the second ".." and ends as "../b"; "/a/../../b" ends
      // as "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start; "/.." is "/"
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Result<std::string> absolutePath(std::string_view path,
                                 const std::function<Result<std::string>()>& working_directory) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  Result<std::string> cwd = working_directory();
  if (!cwd.ok()) return cwd.error();
  std::string joined = *cwd;
  // An empty path leaves only this slash after the directory, which cleaning removes.
  joined += '/';
  joined += path;
  return cleanPath(joined);
}

Result<std::string> currentDirectory() {
  std::vector<char> buffer(4096);
  // ERANGE means the buffer was too small, so it doubles until the name fits.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Error{"getwd: " + errnoText(errno), errno};
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

}  // namespace hostprep
