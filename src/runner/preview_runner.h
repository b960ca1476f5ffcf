#ifndef HOSTPREP_RUNNER_PREVIEW_RUNNER_H_
#define HOSTPREP_RUNNER_PREVIEW_RUNNER_H_

#include <string>
#include <vector>

#include "runner/command_runner.h"
#include "runner/package_commands.h"

namespace hostprep {

// A runner for previews: look-ups and queries, which only read, go to the real runner; every
// run() goes nowhere and is answered as if it had worked, so the tasks, which keep each command
// they issue in their outcome, plan exactly what a run would issue and nothing changes the host.
class PreviewRunner : public CommandRunner {
 public:
  explicit PreviewRunner(CommandRunner& host) : host_(host) {}

  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override;
  Result<CommandOutput> query(const std::string& program,
                              const std::vector<std::string>& args) override;
  Status lookUp(const std::string& program, const std::vector<std::string>& args) override;

 private:
  CommandRunner& host_;
};

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_PREVIEW_RUNNER_H_
