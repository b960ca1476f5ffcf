#include "runner/preview_runner.h"

#include <utility>

namespace hostprep {

bool PreviewRunner::isLookUp(const std::string& program, const std::vector<std::string>& args) {
  return program == "rpm" && args.size() == 2 && args[0] == "-q";
}

Status PreviewRunner::run(const std::string& program, const std::vector<std::string>& args,
                          bool verbose) {
  if (isLookUp(program, args)) return host_.run(program, args, verbose);
  held_back_.push_back(Command{program, args});
  return {};
}

Result<CommandOutput> PreviewRunner::query(const std::string& program,
                                           const std::vector<std::string>& args) {
  return host_.query(program, args);
}

std::vector<Command> PreviewRunner::takeHeldBack() { return std::exchange(held_back_, {}); }

}  // namespace hostprep
