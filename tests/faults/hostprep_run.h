#ifndef HOSTPREP_TESTS_FAULTS_HOSTPREP_RUN_H_
#define HOSTPREP_TESTS_FAULTS_HOSTPREP_RUN_H_

#include <chrono>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/sandbox.h"

namespace hostprep::testing {

// The built binary in a sandbox of stand-in host tools, with the connectivity probe sent to a
// loopback endpoint that answers 200.
class HostprepRun {
 public:
  HostprepRun();

  Sandbox& sandbox() { return sandbox_; }
  const std::string& binary() const { return binary_; }
  // The environment a run gets: the sandbox's tools only, the loopback proxy, UTC.
  std::vector<std::string> environment() const;
  // A run of the binary in the sandbox with `args` after argument 0.
  ProcessSpec spec(const std::vector<std::string>& args) const;
  // Copies the binary into the sandbox and runs that copy from then on: the build tree need
  // not be reachable for an unprivileged user.
  void useCopyOfBinary();
  // Runs `spec` to the end; a run that outlasts a minute is a failure.
  ProcessResult run(const ProcessSpec& spec);

 private:
  Sandbox sandbox_;
  HttpServer endpoint_;
  std::string binary_;
};

// The log messages of standard error, time stamps taken off; a line without one fails.
std::vector<std::string> logMessages(const std::string& err);

// True when `content` is exactly what the status writer writes for some record: it reads back
// and writing that record again gives the same bytes.
bool isWrittenStatusForm(const std::string& content);

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_FAULTS_HOSTPREP_RUN_H_
