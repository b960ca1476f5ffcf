// bench_spawn_floor PROGRAM N
//
// The least any tool runner can do: start PROGRAM N times, one after the other, with standard
// input on the null device and its output on the null device, and wait for each. The argument
// vectors have the shape hostprep gives systemctl ("enable" and a unit name).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_spawn_floor PROGRAM N\n");
    return 2;
  }
  const char* program = argv[1];
  long count = std::strtol(argv[2], nullptr, 10);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char name[] = "systemctl";
  char verb[] = "enable";
  for (long i = 0; i < count; ++i) {
    std::string unit = "unit-" + std::to_string(i) + ".service";
    char* child_argv[] = {name, verb, unit.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, child_argv, environ) != 0) return 1;
    int status;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return 1;
    }
    if (status != 0) return 1;
  }
  return 0;
}
