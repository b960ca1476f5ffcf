// bench_launch PROGRAM [ARG...]
//
// Runs PROGRAM once with standard input, output and error on the null device and prints
// "WALL_NS PEAK_RSS_KIB WAIT_STATUS CPU_NS" on standard output (CPU time: user and system). The
// peak memory comes from wait4, which also counts the memory of the process that started the child;
// this launcher is static and small, so that share stays far below anything measured through it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

extern char** environ;

namespace {

long long nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_launch PROGRAM [ARG...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  long long start = nowNs();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[1], &actions, nullptr, argv + 1, environ);
  if (rc != 0) {
    std::fprintf(stderr, "bench_launch: cannot start %s: error %d\n", argv[1], rc);
    return 1;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench_launch: wait4");
      return 1;
    }
  }
  long long wall = nowNs() - start;
  auto ns = [](const timeval& tv) {
    return static_cast<long long>(tv.tv_sec) * 1'000'000'000 + tv.tv_usec * 1000;
  };
  std::printf("%lld %ld %d %lld\n", wall, usage.ru_maxrss, status,
              ns(usage.ru_utime) + ns(usage.ru_stime));
  return 0;
}
