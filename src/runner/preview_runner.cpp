/*
 * Hands look-ups and queries to the wrapped runner and returns its answers unchanged, errors
 * included, while run() ignores its command and returns a default Status.
 */
#include "runner/preview_runner.h"

namespace hostprep {

Status PreviewRunner::run(const std::string& /*program*/, const std::vector<std::string>& /*args*/,
                          bool /*verbose*/) {
  return {};
}

Status PreviewRunner::lookUp(const std::string& program, const std::vector<std::string>& args) {
  return host_.lookUp(program, args);
}

Result<CommandOutput> PreviewRunner::query(const std::string& program,
                                           const std::vector<std::string>& args) {
  return host_.query(program, args);
}

}  // namespace hostprep
