#include "runner/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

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
// stop signals while it waits to reboot, and a tool must not inherit that.
class SpawnAttributes {
 public:
  SpawnAttributes() : result_(posix_spawnattr_init(&attr_)), initialized_(result_ == 0) {
    if (!initialized_) return;
    sigset_t none;
    sigemptyset(&none);
    result_ = posix_spawnattr_setsigmask(&attr_, &none);
    if (result_ == 0) result_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK);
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

}  // namespace

Status ProcessRunner::run(const std::string& program, const std::vector<std::string>& args,
                          bool verbose) {
  const char* path_list = std::getenv("PATH");
  Result<std::string> found =
      findExecutable(program, path_list != nullptr ? path_list : "", isExecutableFile);
  if (!found.ok()) return found.error();
  const std::string& path = found.value();

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  int rc = connectStreams(actions, verbose);
  if (rc != 0) return pathError("fork/exec", path, rc);

  SpawnAttributes attributes;
  if (attributes.result() != 0) return pathError("fork/exec", path, attributes.result());

  // glibc reports a failed exec (ENOEXEC, EACCES, ...) as the result of posix_spawn itself
  // and never retries through a shell.
  pid_t pid;
  rc = posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return pathError("fork/exec", path, rc);

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno == EINTR) continue;
    int code = errno;
    return Error{"wait: " + errnoText(code), code};
  }
  return waitStatusOutcome(wait_status);
}

bool isPackageInstalled(CommandRunner& runner, const std::string& name) {
  return runner.run("rpm", {"-q", name}, /*verbose=*/false).ok();
}

}  // namespace hostprep
