/*
 * Changing commands pile up in `held_back_` in call order, while look-ups and queries pass
 * straight to the host runner, so a task decides on real answers.
 */
#include "runner/preview_runner.h"

#include <utility>

namespace hostprep {

Status PreviewRunner::run(const std::string& program, const std::vector<std::string>& args,
                          bool /*verbose*/) {
  held_back_.push_back(Command{program, args});
  return {};
}

Status PreviewRunner::lookUp(const std::string& program, const std::vector<std::string>& args) {
  return host_.lookUp(program, args);
}

Result<CommandOutput> PreviewRunner::query(const std::string& program,
                                           const std::vector<std::string>& args) {
  return host_.query(program, args);
}

// The exchange leaves a list that is certain to be empty; a plain move would not promise that.
std::vector<Command> PreviewRunner::takeHeldBack() { return std::exchange(held_back_, {}); }

}  // namespace hostprep
