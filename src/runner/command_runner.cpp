#include "runner/command_runner.h"

#include <fcntl.h>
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
  Result<std::string> found = findOnPath(program);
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

  // glibc reports a failed exec (ENOEXEC, EACCES, ...) as the result of posix_spawn itself
  // and never retries through a shell.
  pid_t pid;
  rc = posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), environ);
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
