#ifndef HOSTPREP_RUNNER_COMMAND_RUNNER_H_
#define HOSTPREP_RUNNER_COMMAND_RUNNER_H_

#include <string>
#include <vector>

#include "common/result.h"

namespace hostprep {

// The one way hostprep runs a host tool: a bare program name, its arguments and the verbose
// switch go in; success, or an error whose text is shown to the user, comes out.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual Status run(const std::string& program, const std::vector<std::string>& args,
                     bool verbose) = 0;
};

// Runs real processes: PATH search, posix_spawn, standard input on /dev/null, output on
// /dev/null (quiet) or on our standard error (verbose), wait without limit.
class ProcessRunner : public CommandRunner {
 public:
  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override;
};

// True when `rpm -q name` succeeds. Always quiet; never logs.
bool isPackageInstalled(CommandRunner& runner, const std::string& name);

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_COMMAND_RUNNER_H_
