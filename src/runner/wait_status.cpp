#include "runner/wait_status.h"

#include <sys/wait.h>

#include <array>
#include <string_view>

namespace hostprep {
namespace {

// Kept literal: strsignal's texts differ in case and wording, and these are shown to users.
constexpr std::array<std::string_view, 32> kSignalNames = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

}  // namespace

std::string signalName(int number) {
  if (number >= 1 && number < static_cast<int>(kSignalNames.size())) {
    return std::string(kSignalNames[static_cast<size_t>(number)]);
  }
  return "signal " + std::to_string(number);
}

Status waitStatusOutcome(int wait_status) {
  if (WIFEXITED(wait_status)) {
    int code = WEXITSTATUS(wait_status);
    if (code == 0) return {};
    return Error{"exit status " + std::to_string(code)};
  }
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
