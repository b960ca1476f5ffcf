#ifndef HOSTPREP_RUNNER_PREVIEW_RUNNER_H_
#define HOSTPREP_RUNNER_PREVIEW_RUNNER_H_

#include <string>
#include <vector>

#include "runner/command_runner.h"
#include "runner/package_commands.h"

namespace hostprep {

// A runner for previews: the read-only look-ups that tasks make before they decide (`rpm -q
// NAME`) and read-only queries go to the real runner; every other command is only written down
// and answered as if it had worked, so the tasks plan exactly what a run would issue and nothing
// changes the host.
class PreviewRunner : public CommandRunner {
 public:
  explicit PreviewRunner(CommandRunner& host) : host_(host) {}

  Status run(const std::string& program, const std::vector<std::string>& args,
             bool verbose) override;
  Result<CommandOutput> query(const std::string& program,
                              const std::vector<std::string>& args) override;

  // The commands held back since the last call, in order; the list starts empty again.
  std::vector<Command> takeHeldBack();

  // True for the look-ups that the preview lets through.
  static bool isLookUp(const std::string& program, const std::vector<std::string>& args);

 private:
  CommandRunner& host_;
  std::vector<Command> held_back_;
};

}  // namespace hostprep

#endif  // HOSTPREP_RUNNER_PREVIEW_RUNNER_H_
