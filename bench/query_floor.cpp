// bench_query_floor RPM SYSTEMCTL PACKAGES UNITS
//
// The least a preview (or a repair) of a finished host can do: the same read-only questions,
// asked bare, the way hostprep's queries ask them (standard output through a pipe read to its
// end, standard error into a memory file read back, LC_ALL=C). It asks RPM `rpm -q
// package-NNNNNN` for PACKAGES names, then SYSTEMCTL `systemctl is-enabled unit-NNNNNN.service`
// for UNITS names, and waits for each. The names are the ones the benchmark's configuration
// lists. Exits 0 when every rpm query exited 0 and every query was started, ran and was waited
// for.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

std::string numbered(const char* prefix, long i, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%06ld%s", prefix, i, suffix);
  return name;
}

bool waitFor(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// One question as hostprep's queries ask it: standard input on the null device, standard output
// through a pipe read to its end, standard error into a memory file of its own, LC_ALL=C; then
// the wait. False when it could not be asked or did not end normally, or, with `must_succeed`,
// did not exit 0.
bool ask(const char* path, char* const child_argv[], char* const envp[], bool must_succeed) {
  static char buffer[65536];
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int error_file = memfd_create("query-floor-stderr", MFD_CLOEXEC);
  if (error_file < 0) return false;
  posix_spawn_file_actions_t piped;
  posix_spawn_file_actions_init(&piped);
  posix_spawn_file_actions_addopen(&piped, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&piped, fds[1], 1);
  posix_spawn_file_actions_adddup2(&piped, error_file, 2);
  pid_t pid;
  int rc = posix_spawn(&pid, path, &piped, nullptr, child_argv, envp);
  posix_spawn_file_actions_destroy(&piped);
  close(fds[1]);
  if (rc != 0) return false;
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno != EINTR) return false;
  }
  close(fds[0]);
  int status;
  if (!waitFor(pid, status) || !WIFEXITED(status)) return false;
  if (lseek(error_file, 0, SEEK_SET) < 0) return false;
  for (ssize_t n; (n = read(error_file, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno != EINTR) return false;
  }
  close(error_file);
  return !must_succeed || WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_query_floor RPM SYSTEMCTL PACKAGES UNITS\n");
    return 2;
  }
  const char* rpm = argv[1];
  const char* systemctl = argv[2];
  long packages = std::strtol(argv[3], nullptr, 10);
  long units = std::strtol(argv[4], nullptr, 10);

  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("LC_ALL=")) env_texts.emplace_back(*entry);
  }
  env_texts.emplace_back("LC_ALL=C");
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  char rpm_name[] = "rpm";
  char rpm_query[] = "-q";
  for (long i = 0; i < packages; ++i) {
    std::string package = numbered("package", i, "");
    char* child_argv[] = {rpm_name, rpm_query, package.data(), nullptr};
    if (!ask(rpm, child_argv, envp.data(), true)) return 1;
  }
  char systemctl_name[] = "systemctl";
  char is_enabled[] = "is-enabled";
  for (long i = 0; i < units; ++i) {
    std::string unit = numbered("unit", i, ".service");
    char* child_argv[] = {systemctl_name, is_enabled, unit.data(), nullptr};
    if (!ask(systemctl, child_argv, envp.data(), false)) return 1;
  }
  return 0;
}
