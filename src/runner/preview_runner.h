#ifndef HOSTPREP_RUNNER_PREVIEW_RUNNER_H_
#define HOSTPREP_RUNNER_PREVIEW_RUNNER_H_

#include <string>
#include <vector>

#include "runner/command_runner.h"
#include "runner/package_commands.h"

namespace hostprep {

// A runner for previews: look-ups and queries, which only read, go to the real runner; every
// run() is only written down and answered as if it had worked, so the tasks plan exactly what a
// run would issue and nothing changes the host.
class PreviewRunner : public CommandRunner {
 public:
  explicit PreviewRunner(CommandRunner& host) : host_(host) {}

  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override;
  Result<CommandOutput> query(const std::string& program,
                              const std::vector<std::string>& args) override;
  Status lookUp(const std::string& program, const std::vector<std::string>& args) override;

  // The commands held back since the last call, in order; the list starts empty again.
  std::vector<Command> takeHeldBack();

 private:
  CommandRunner& host_;
  std::vector<Command> held_back_;
};

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_PREVIEW_RUNNER_H_
