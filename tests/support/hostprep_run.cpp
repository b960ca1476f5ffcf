/*
 * Prepares and runs the built binary inside the sandbox. spec() gathers program, environment,
 * directory and boot ID for a Process, and finish() collects its result and applies the checks
 * common to all runs. Changes made by setProxy() or useCopyOfBinary() reach only specs built
 * afterwards.
 */
#include "support/hostprep_run.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace hostprep::testing {

HostprepRun::HostprepRun()
    : sandbox_(HOSTPREP_TEST_SOURCE_DIR "/fixtures/stand-in-tool"),
      proxy_("http://127.0.0.1:" + std::to_string(endpoint_.port())),
      binary_(HOSTPREP_BINARY) {}

std::vector<std::string> HostprepRun::environment() const {
  // Nothing else is inherited, so a run does not depend on the caller's environment.
  std::vector<std::string> env = {"PATH=" + sandbox_.bin(), "HTTP_PROXY=" + proxy_, "TZ=UTC"};
  // A sanitizer build must halt on its first report in the child as well.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

ProcessSpec HostprepRun::spec(const std::vector<std::string>& args) const {
  ProcessSpec spec;
  spec.program = binary_;
  // Argument 0 is the program's own path; the caller's arguments follow it.
  spec.args = {binary_};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = environment();
  spec.cwd = sandbox_.root();
  spec.boot_id_file = sandbox_.bootIdFile();
  return spec;
}

void HostprepRun::useCopyOfBinary() {
  const std::string copy = sandbox_.path("hostprep");
  {
    // The inner scope closes the output before the copy is run, as Linux refuses to execute a file
    // that is open for writing.
    std::ifstream in(binary_, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  binary_ = copy;
}

ProcessResult HostprepRun::finish(Process& process) {
  ProcessResult result = process.finish(std::chrono::seconds(60));
  EXPECT_FALSE(result.timed_out);
  if (!standard_output_allowed_) {
    EXPECT_EQ(result.out, "") << "standard output stays empty";
  }
  return result;
}

ProcessResult HostprepRun::run(const ProcessSpec& spec) {
  Process process(spec);
  return finish(process);
}

}  // namespace hostprep::testing
