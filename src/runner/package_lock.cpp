#include "runner/package_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/read_file.h"
#include "common/system_error.h"
#include "runner/host_queries.h"

namespace hostprep {
namespace {

// How each tool shows that a transaction holds it.
enum class LockKind {
  // A file that names the holder's PID, the holder a live process of that PID (dnf 4: any live
  // process counts, whatever its name, since dnf-automatic, PackageKit and Ansible hold it as
  // python3 or packagekitd).
  kPidFile,
  // A file that the holder keeps locked with fcntl or flock (dnf5); it may name the holder too.
  kLockedFile,
  // The daemon's status names the transaction in progress (rpm-ostree).
  kTransactionStatus,
};

struct LockSource {
  PackageTools tools;
  LockKind kind;
  const char* path;  // nullptr for kTransactionStatus
};

// Every lock that is looked at, per tool.
constexpr LockSource kLockSources[] = {
    {PackageTools::kDnf, LockKind::kPidFile, "/var/lib/dnf/rpmdb_lock.pid"},
    // dnf5 5.4 holds both through a transaction. The transaction's lock file names its holder
    // ("pid = N" in 5.4), so it is asked first; the system repository's names none.
    {PackageTools::kDnf5, LockKind::kLockedFile, "/run/dnf/rpmtransaction.lock"},
    {PackageTools::kDnf5, LockKind::kLockedFile, "/var/lib/dnf/system-repo.lock"},
    {PackageTools::kOstree, LockKind::kTransactionStatus, nullptr},
};

// /proc/stat's boot time and a start time in clock ticks since boot are whole seconds and ticks;
// a process that wrote its PID file at once after it started can seem to have started up to a
// second after the file's time. Only a start later than this after the file is a reused PID.
constexpr std::chrono::seconds kStartSlack{1};

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

template <typename Number>
std::optional<Number> wholeNumber(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<pid_t> positivePid(std::string_view text) {
  std::optional<pid_t> pid = wholeNumber<pid_t>(trimmed(text));
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

// The PID a lock file names: a decimal number and nothing else but blanks (dnf 4), or a line
// "pid = N" among others (dnf5).
std::optional<pid_t> namedPid(std::string_view text) {
  if (std::optional<pid_t> bare = positivePid(text)) return bare;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::string_view line =
        trimmed(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (line.substr(0, 3) == "pid") {
      std::string_view rest = trimmed(line.substr(3));
      if (!rest.empty() && rest.front() == '=') return positivePid(rest.substr(1));
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

std::string procStat(pid_t pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

Result<ProcessStart> processStart(pid_t pid, const LockReads& reads) {
  Result<std::string> stat = reads.read(procStat(pid));
  if (!stat) return stat.error();
  Result<std::string> system_stat = reads.read("/proc/stat");
  if (!system_stat) return system_stat.error();
  return parseProcessStart(*stat, *system_stat, reads.clock_ticks_per_second);
}

// dnf 4: the process that the file names, when it still lives.
Result<std::optional<LockHolder>> pidFileHolder(const char* path, const LockReads& reads) {
  Result<std::string> text = reads.read(path);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<LockHolder>();
    return text.error();
  }
  // An empty file is free; dnf 4 refuses one it cannot read as a number, and says so itself.
  std::optional<pid_t> pid = positivePid(*text);
  if (!pid) return std::optional<LockHolder>();
  Result<ProcessStart> start = processStart(*pid, reads);
  if (!start) {
    // Gone: dnf 4 takes the file over from a dead process.
    if (start.error().code == ENOENT || start.error().code == ESRCH) {
      return std::optional<LockHolder>();
    }
    return start.error();
  }
  Result<std::chrono::system_clock::time_point> written = reads.modified(path);
  if (!written) return written.error();
  return std::optional<LockHolder>(LockHolder{.pid = *pid,
                                              .command = start->command,
                                              .stale = start->started > *written + kStartSlack,
                                              .file = path});
}

// dnf5: the process that holds a lock on the file, named by the system or else by the file.
Result<std::optional<LockHolder>> lockedFileHolder(const char* path, const LockReads& reads) {
  Result<std::optional<pid_t>> locked = reads.lockedBy(path);
  if (!locked) return locked.error();
  if (!*locked) return std::optional<LockHolder>();
  LockHolder holder{.pid = **locked, .command = {}, .file = path};
  if (holder.pid <= 0) {
    Result<std::string> text = reads.read(path);
    std::optional<pid_t> named = text ? namedPid(*text) : std::nullopt;
    holder.pid = named.value_or(0);
  }
  if (holder.pid > 0) {
    if (Result<ProcessStart> start = processStart(holder.pid, reads); start) {
      holder.command = start->command;
    }
  }
  return std::optional<LockHolder>(std::move(holder));
}

Result<std::optional<LockHolder>> transactionHolder(CommandRunner& runner) {
  Command command = transactionStatusCommand();
  Result<CommandOutput> output = runner.query(command.program, command.args);
  if (!output) return output.error();
  if (output->exit_status != 0) {
    return Error{commandText(command) + ": exit status " + std::to_string(output->exit_status)};
  }
  Result<std::optional<LockHolder>> holder = parseTransactionStatus(output->out);
  if (!holder) return Error{commandText(command) + ": " + holder.error().text};
  return holder;
}

Result<std::optional<pid_t>> lockedByOnHost(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<pid_t>();
    return pathError("open", path, errno);
  }
  // A record lock is asked about without taking one; it names its process (an open file
  // description's lock does not: -1).
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    ::close(fd);
    return std::optional<pid_t>(probe.l_pid > 0 ? probe.l_pid : 0);
  }
  // flock has no such question: a shared lock that cannot be had shows an exclusive one, and one
  // that can is given back at once.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<pid_t>(0);
    return pathError("flock", path, error);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return std::optional<pid_t>();
}

Result<std::chrono::system_clock::time_point> modifiedOnHost(const std::string& path) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) return pathError("stat", path, errno);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

std::string holderText(const LockHolder& holder) {
  if (holder.pid <= 0 && !holder.file.empty())
    return "an unnamed process (lock " + holder.file + ")";
  if (holder.pid <= 0) {
    return "rpm-ostree transaction" + (holder.command.empty() ? "" : " " + holder.command);
  }
  std::string text = "process " + std::to_string(holder.pid);
  if (!holder.command.empty()) text += " (" + holder.command + ")";
  return text;
}

LockReads hostLockReads() {
  // /proc files and PID files are a few hundred bytes at most.
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  long ticks = ::sysconf(_SC_CLK_TCK);
  return {
      .read = [](const std::string& path) { return readWholeFile(path, kLimit); },
      .modified = modifiedOnHost,
      .lockedBy = lockedByOnHost,
      .clock_ticks_per_second = ticks > 0 ? ticks : 100,
  };
}

Result<ProcessStart> parseProcessStart(std::string_view stat, std::string_view system_stat,
                                       long clock_ticks_per_second) {
  // "PID (COMMAND) STATE PPID ...": the name may hold blanks and parentheses, so it ends at the
  // last ')'. The start time is field 22, the 20th after the name.
  std::size_t open = stat.find('(');
  std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return Error{"unreadable process status"};
  }
  ProcessStart start{.command = std::string(stat.substr(open + 1, close - open - 1)),
                     .started = {}};
  std::string_view rest = stat.substr(close + 1);
  std::vector<std::string_view> fields;
  for (std::size_t at = rest.find_first_not_of(' '); at != std::string_view::npos;
       at = rest.find_first_not_of(' ', at)) {
    std::size_t end = rest.find(' ', at);
    fields.push_back(rest.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  constexpr std::size_t kStartField = 19;  // after the name: state is 0
  std::optional<unsigned long long> ticks =
      fields.size() > kStartField ? wholeNumber<unsigned long long>(trimmed(fields[kStartField]))
                                  : std::nullopt;
  if (!ticks || clock_ticks_per_second <= 0) return Error{"unreadable process start time"};

  std::optional<long long> boot;
  for (std::size_t at = 0; at < system_stat.size() && !boot;) {
    std::size_t end = system_stat.find('\n', at);
    std::string_view line = system_stat.substr(at, end == std::string_view::npos ? end : end - at);
    if (line.substr(0, 6) == "btime ") boot = wholeNumber<long long>(trimmed(line.substr(6)));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (!boot) return Error{"no boot time in /proc/stat"};
  const auto since_boot =
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(
          static_cast<double>(*ticks) / static_cast<double>(clock_ticks_per_second)));
  start.started = std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) + since_boot;
  return start;
}

Command transactionStatusCommand() { return {"rpm-ostree", {"status", "--json"}}; }

Result<std::optional<LockHolder>> parseTransactionStatus(std::string_view json) {
  nlohmann::json document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return Error{"not a status document"};
  auto found = document.find("transaction");
  if (found == document.end() || found->is_null()) return std::optional<LockHolder>();
  // [method, client, object path] as the daemon gives it; only the method is shown.
  LockHolder holder;
  if (found->is_array() && !found->empty() && found->front().is_string()) {
    holder.command = found->front().get<std::string>();
  }
  return std::optional<LockHolder>(std::move(holder));
}

Result<std::optional<LockHolder>> lookForLockHolder(PackageTools tools, CommandRunner& runner,
                                                    const LockReads& reads) {
  for (const LockSource& source : kLockSources) {
    if (source.tools != tools) continue;
    Result<std::optional<LockHolder>> holder = std::optional<LockHolder>();
    switch (source.kind) {
      case LockKind::kPidFile:
        holder = pidFileHolder(source.path, reads);
        break;
      case LockKind::kLockedFile:
        holder = lockedFileHolder(source.path, reads);
        break;
      case LockKind::kTransactionStatus:
        holder = transactionHolder(runner);
        break;
    }
    if (!holder || *holder) return holder;
  }
  return std::optional<LockHolder>();
}

}  // namespace hostprep
