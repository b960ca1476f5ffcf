// bench_query_floor RPM SYSTEMCTL PACKAGES UNITS
//
// The least a preview of a finished host can do: the same read-only questions, asked bare. It
// starts RPM as `rpm -q package-NNNNNN` for PACKAGES names (standard input, output and error on
// the null device, as hostprep's look-ups run), then SYSTEMCTL as `systemctl is-enabled
// unit-NNNNNN.service` for UNITS names (standard output through a pipe read to its end, standard
// error on the null device, LC_ALL=C, as hostprep's queries run), and waits for each. The names
// are the ones the benchmark's configuration lists. Exits 0 when every look-up exited 0 and every
// query was started, ran and was waited for.
#include <fcntl.h>
#include <spawn.h>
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

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&quiet, 1, 2);
  char rpm_name[] = "rpm";
  char rpm_query[] = "-q";
  for (long i = 0; i < packages; ++i) {
    std::string package = numbered("package", i, "");
    char* child_argv[] = {rpm_name, rpm_query, package.data(), nullptr};
    pid_t pid;
    int status;
    if (posix_spawn(&pid, rpm, &quiet, nullptr, child_argv, environ) != 0) return 1;
    if (!waitFor(pid, status) || status != 0) return 1;
  }
  posix_spawn_file_actions_destroy(&quiet);

  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("LC_ALL=")) env_texts.emplace_back(*entry);
  }
  env_texts.emplace_back("LC_ALL=C");
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  char systemctl_name[] = "systemctl";
  char is_enabled[] = "is-enabled";
  char buffer[65536];
  for (long i = 0; i < units; ++i) {
    std::string unit = numbered("unit", i, ".service");
    char* child_argv[] = {systemctl_name, is_enabled, unit.data(), nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t piped;
    posix_spawn_file_actions_init(&piped);
    posix_spawn_file_actions_addopen(&piped, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&piped, fds[1], 1);
    posix_spawn_file_actions_addopen(&piped, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, systemctl, &piped, nullptr, child_argv, envp.data());
    posix_spawn_file_actions_destroy(&piped);
    close(fds[1]);
    if (rc != 0) return 1;
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno != EINTR) return 1;
    }
    close(fds[0]);
    int status;
    if (!waitFor(pid, status) || !WIFEXITED(status)) return 1;
  }
  return 0;
}
