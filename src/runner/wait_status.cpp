/*
 * Turns a raw waitpid status into a Status, putting the signal's description in the text where a
 * signal was involved.
 */
#include "runner/wait_status.h"

#include <sys/wait.h>

#include <string_view>

#include "common/signals.h"

namespace hostprep {

std::string signalName(int number) {
  if (std::string_view description = signalDescription(number); !description.empty()) {
    return std::string(description);
  }
  return "signal " + std::to_string(number);
}

Status waitStatusOutcome(int wait_status) {
  if (WIFEXITED(wait_status)) {
    // The code can be read only once WIFEXITED holds; a child that called exit(1) gives "exit
    // status 1".
    int code = WEXITSTATUS(wait_status);
    if (code == 0) return {};
    return Error{"exit status " + std::to_string(code)};
  }
  // rebootSystem() looks for the prefix "signal: " in a runner's error text, so a change of this
  // wording must be matched there.
  if (WIFSIGNALED(wait_status)) {
    std::string text = "signal: " + signalName(WTERMSIG(wait_status));
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return Error{std::move(text)};
  }
  // Only reachable if a caller waits with WUNTRACED; the child has not ended then.
  if (WIFSTOPPED(wait_status)) return Error{"stop signal: " + signalName(WSTOPSIG(wait_status))};
  return Error{"unknown wait status " + std::to_string(wait_status)};
}

}  // namespace hostprep
