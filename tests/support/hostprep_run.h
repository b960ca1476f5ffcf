#ifndef HOSTPREP_TESTS_SUPPORT_HOSTPREP_RUN_H_
#define HOSTPREP_TESTS_SUPPORT_HOSTPREP_RUN_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"
#include "support/sandbox.h"

namespace hostprep::testing {

// The built binary in a sandbox of stand-in host tools, with the connectivity probe sent through
// HTTP_PROXY to a loopback endpoint that answers 200 unless told otherwise.
class HostprepRun {
 public:
  HostprepRun();

  Sandbox& sandbox() { return sandbox_; }
  HttpServer& endpoint() { return endpoint_; }
  const std::string& binary() const { return binary_; }
  // The HTTP_PROXY of the runs that follow, "http://127.0.0.1:PORT" of the endpoint at first.
  const std::string& proxy() const { return proxy_; }
  void setProxy(std::string proxy) { proxy_ = std::move(proxy); }

  // The environment a run gets: the sandbox's tools only, the proxy, UTC, and the sanitizer
  // options of this process, if any.
  std::vector<std::string> environment() const;
  // A run of the binary in the sandbox with `args` after argument 0, in the sandbox's boot.
  ProcessSpec spec(const std::vector<std::string>& args) const;
  // Copies the binary into the sandbox and runs that copy from then on: the build tree need
  // not be reachable for an unprivileged user.
  void useCopyOfBinary();
  // Lets the runs that follow write on standard output (--json).
  void allowStandardOutput() { standard_output_allowed_ = true; }
  // Collects a started run to its end; one that outlasts a minute is a failure, and so is any
  // output on standard output unless allowed.
  ProcessResult finish(Process& process);
  // Starts `spec` and finishes it as above.
  ProcessResult run(const ProcessSpec& spec);

 private:
  Sandbox sandbox_;
  HttpServer endpoint_;
  std::string proxy_;
  std::string binary_;
  bool standard_output_allowed_ = false;
};

}  // namespace hostprep::testing

#endif  // HOSTPREP_TESTS_SUPPORT_HOSTPREP_RUN_H_
