// bench_parse_floor FILE
//
// The least that reading a configuration can cost: read FILE whole (into room of its size) and
// run libyaml's event parser over it, every event dropped. Built twice: linked with the same
// shared libraries as hostprep (libyaml and libcurl, libcurl set up as hostprep's probe sets it
// up), and with libyaml alone. Exits 0 when the text parsed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <cstdio>
#include <string>

#ifdef BENCH_WITH_CURL
#include <curl/curl.h>
#endif

namespace {

bool readFile(const char* path, std::string& out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) == 0) out.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool parse(const std::string& bytes) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return false;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
  bool ok = true;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      ok = false;
      break;
    }
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_parse_floor FILE\n");
    return 2;
  }
#ifdef BENCH_WITH_CURL
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
#endif
  std::string bytes;
  return readFile(argv[1], bytes) && parse(bytes) ? 0 : 1;
}
