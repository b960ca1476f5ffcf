// bench_get_floor PORT PROGRAM
//
// The least a run with nothing to do can cost beside starting: one plain-HTTP GET through the
// loopback proxy on 127.0.0.1:PORT, read up to its status line, then one start of PROGRAM with
// its streams on the null device. Exits 0 when the answer was 200 and PROGRAM succeeded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

bool getThroughProxy(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  static const char kRequest[] =
      "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n\r\n";
  if (write(fd, kRequest, sizeof kRequest - 1) != static_cast<ssize_t>(sizeof kRequest - 1)) {
    close(fd);
    return false;
  }
  char reply[64];
  size_t have = 0;
  while (have < 12) {
    ssize_t n = read(fd, reply + have, sizeof reply - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  return have >= 12 && std::memcmp(reply + 9, "200", 3) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_get_floor PORT PROGRAM\n");
    return 2;
  }
  if (!getThroughProxy(std::atoi(argv[1]))) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char name[] = "dnf";
  char* child_argv[] = {name, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[2], &actions, nullptr, child_argv, environ) != 0) return 1;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return status == 0 ? 0 : 1;
}
