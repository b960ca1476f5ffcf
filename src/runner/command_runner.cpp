#include "runner/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "common/system_error.h"
#include "runner/path_search.h"
#include "runner/wait_status.h"

extern char** environ;

namespace hostprep {
namespace {

// Owns a posix_spawn_file_actions_t once its init call has succeeded.
class FileActions {
 public:
  FileActions() : init_result_(posix_spawn_file_actions_init(&actions_)) {}
  ~FileActions() {
    if (init_result_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  int initResult() const { return init_result_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int init_result_;
};

// Owns a posix_spawnattr_t that starts the child with no signal held back: hostprep holds the
// stop signals while it waits to reboot, and a tool must not inherit that. SIGPIPE, which hostprep
// ignores for itself (and a service manager may have ignored before it), is put back to its
// default, so that a tool whose reader goes away ends as it would from a shell. Signals that
// whoever started hostprep ignored otherwise (nohup's SIGHUP) stay ignored, as a shell would
// pass them on.
class SpawnAttributes {
 public:
  SpawnAttributes() : result_(posix_spawnattr_init(&attr_)), initialized_(result_ == 0) {
    if (!initialized_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    result_ = posix_spawnattr_setsigmask(&attr_, &none);
    if (result_ == 0) result_ = posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (result_ == 0) {
      result_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
  }
  ~SpawnAttributes() {
    if (initialized_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int result() const { return result_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int result_;
  bool initialized_;
};

// Builds the child's standard streams. The null device is opened inside the child, so the
// parent holds no descriptor that another child could inherit. Returns 0 or an errno value.
int connectStreams(FileActions& actions, bool verbose) {
  int rc = actions.initResult();
  if (rc != 0) return rc;
  rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc != 0) return rc;
  if (verbose) {
    // Our standard error is where the log lines go; sharing it keeps the child's output in
    // place between them, unbuffered.
    return posix_spawn_file_actions_adddup2(actions.get(), 2, 1);
  }
  rc = posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  if (rc != 0) return rc;
  return posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
}

// Closes its descriptor when it goes, unless closed before.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A query's streams: nothing to read, its output into the pipe, its complaints into a file that
// is read once it has ended (a file rather than a second pipe, so that a tool that fills one
// stream while we read the other cannot stall). Our own descriptors are close-on-exec, so the
// child keeps only the copies on 1 and 2. Returns 0 or an errno value.
int connectQueryStreams(FileActions& actions, int pipe_write_end, int error_file) {
  int rc = actions.initResult();
  if (rc != 0) return rc;
  rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc != 0) return rc;
  rc = posix_spawn_file_actions_adddup2(actions.get(), pipe_write_end, 1);
  if (rc != 0) return rc;
  return posix_spawn_file_actions_adddup2(actions.get(), error_file, 2);
}

// The start of what the query wrote to `error_file`; what cannot be read is left out, since
// the text only explains a failure the exit status already tells.
std::string readErrorFile(int error_file, std::size_t limit) {
  std::string text(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    ssize_t n =
        ::pread(error_file, text.data() + filled, limit - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return text;
}

// Our environment with LC_ALL=C in place of any LC_ALL: the tools' words and number formats
// are then the ones the parsers know, whatever locale the host runs in.
std::vector<std::string> queryEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("LC_ALL=")) continue;
    env.emplace_back(*entry);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (const std::string& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

// Argument 0 is the bare name, as the tool would get it from a shell.
std::vector<std::string> argumentsOf(const std::string& program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.push_back(program);
  texts.insert(texts.end(), args.begin(), args.end());
  return texts;
}

// Starts the tool at `path` with the streams of `actions`, no signal held back and SIGPIPE at its
// default. glibc reports
// a failed exec (ENOEXEC, EACCES, ...) as the result of posix_spawn itself and never retries
// through a shell.
Status spawnTool(pid_t& pid, const std::string& path, FileActions& actions,
                 const std::vector<std::string>& arg_texts, char* const envp[]) {
  SpawnAttributes attributes;
  if (attributes.result() != 0) return pathError("fork/exec", path, attributes.result());
  std::vector<char*> argv = pointers(arg_texts);
  int rc = posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), envp);
  if (rc != 0) return pathError("fork/exec", path, rc);
  return {};
}

// The child's wait status, once it has ended.
Result<int> waitForChild(pid_t pid) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno == EINTR) continue;
    int code = errno;
    return Error{"wait: " + errnoText(code), code};
  }
  return wait_status;
}

}  // namespace

Status ProcessRunner::run(const std::string& program, const std::vector<std::string>& args,
                          bool verbose) {
  Result<std::string> found = findOnPath(program);
  if (!found.ok()) return found.error();
  const std::string& path = found.value();

  FileActions actions;
  if (int rc = connectStreams(actions, verbose); rc != 0) return pathError("fork/exec", path, rc);
  pid_t pid;
  if (Status started = spawnTool(pid, path, actions, argumentsOf(program, args), environ);
      !started) {
    return started;
  }
  Result<int> wait_status = waitForChild(pid);
  if (!wait_status) return wait_status.error();
  return waitStatusOutcome(*wait_status);
}

namespace {

// What a query printed, read until the end of the pipe, an error or `limit` bytes.
struct PipeRead {
  std::string out;
  bool too_large = false;
  int error = 0;
};

PipeRead readToEnd(int fd, std::size_t limit) {
  PipeRead read;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      read.error = errno;
      return read;
    }
    if (n == 0) return read;
    if (read.out.size() + static_cast<std::size_t>(n) > limit) {
      read.too_large = true;
      return read;
    }
    read.out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<CommandOutput> ProcessRunner::query(const std::string& program,
                                           const std::vector<std::string>& args) {
  Result<std::string> found = findOnPath(program);
  if (!found.ok()) return found.error();
  const std::string& path = found.value();

  std::vector<std::string> env_texts = queryEnvironment();
  std::vector<char*> envp = pointers(env_texts);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int code = errno;
    return Error{"pipe: " + errnoText(code), code};
  }
  Descriptor read_end(fds[0]);
  Descriptor write_end(fds[1]);
  Descriptor error_file(::memfd_create("hostprep-query-stderr", MFD_CLOEXEC));
  if (error_file.get() < 0) {
    int code = errno;
    return Error{"memfd_create: " + errnoText(code), code};
  }

  FileActions actions;
  int rc = connectQueryStreams(actions, write_end.get(), error_file.get());
  if (rc != 0) return pathError("fork/exec", path, rc);
  pid_t pid;
  if (Status started = spawnTool(pid, path, actions, argumentsOf(program, args), envp.data());
      !started) {
    return started.error();
  }
  // Only the child may hold the write end now, or the read below would never see the end.
  write_end.close();

  PipeRead read = readToEnd(read_end.get(), query_output_limit_);
  // A child still writing then gets EPIPE or SIGPIPE and ends, so the wait below ends too.
  read_end.close();

  Result<int> wait_status = waitForChild(pid);
  if (!wait_status) return wait_status.error();
  if (read.error != 0) return pathError("read output of", path, read.error);
  if (read.too_large) {
    return Error{
        "read output of " + path + ": more than " + std::to_string(query_output_limit_) + " bytes",
        EFBIG};
  }
  if (WIFEXITED(*wait_status)) {
    return CommandOutput{WEXITSTATUS(*wait_status), std::move(read.out),
                         readErrorFile(error_file.get(), kQueryErrorLimit)};
  }
  Status outcome = waitStatusOutcome(*wait_status);
  return outcome.error();
}

bool isPackageInstalled(CommandRunner& runner, const std::string& name) {
  return runner.lookUp("rpm", {"-q", name}).ok();
}

}  // namespace hostprep
