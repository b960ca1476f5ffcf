// bench_get_floor PORT PROGRAM
//
// The least a run with nothing to do can cost: a program linked with the same shared libraries
// as hostprep (libyaml and libcurl) that does one GET of http://example.com/ with libcurl
// through the loopback proxy on 127.0.0.1:PORT, up to the answer's status, then starts PROGRAM
// once with its streams on the null device. Exits 0 when the answer was 200 and PROGRAM
// succeeded.
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <string>

extern char** environ;

namespace {

size_t dropBody(char*, size_t size, size_t count, void*) { return size * count; }

bool getThroughProxy(const std::string& port) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  const std::string proxy = "http://127.0.0.1:" + port;
  long status = 0;
  const bool done = curl_easy_setopt(easy, CURLOPT_URL, "http://example.com/") == CURLE_OK &&
                    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
                    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, dropBody) == CURLE_OK &&
                    curl_easy_perform(easy) == CURLE_OK &&
                    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
  curl_easy_cleanup(easy);
  return done && status == 200;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_get_floor PORT PROGRAM (libyaml %s)\n",
                 yaml_get_version_string());
    return 2;
  }
  if (!getThroughProxy(argv[1])) return 1;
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
