#include "common/signals.h"

namespace hostprep {
namespace {

struct SignalName {
  int number;
  std::string_view abbreviation;
  // Kept literal: strsignal's texts differ in case and wording, and these are shown to users.
  std::string_view description;
  bool sent_from_outside;  // ends the process by default and is no fault of its own
};

constexpr SignalName kSignals[] = {
    {SIGHUP, "SIGHUP", "hangup", true},
    {SIGINT, "SIGINT", "interrupt", true},
    {SIGQUIT, "SIGQUIT", "quit", true},
    {SIGILL, "SIGILL", "illegal instruction", false},
    {SIGTRAP, "SIGTRAP", "trace/breakpoint trap", false},
    {SIGABRT, "SIGABRT", "aborted", false},
    {SIGBUS, "SIGBUS", "bus error", false},
    {SIGFPE, "SIGFPE", "floating point exception", false},
    {SIGKILL, "SIGKILL", "killed", false},
    {SIGUSR1, "SIGUSR1", "user defined signal 1", true},
    {SIGSEGV, "SIGSEGV", "segmentation fault", false},
    {SIGUSR2, "SIGUSR2", "user defined signal 2", true},
    {SIGPIPE, "SIGPIPE", "broken pipe", true},
    {SIGALRM, "SIGALRM", "alarm clock", true},
    {SIGTERM, "SIGTERM", "terminated", true},
    {SIGSTKFLT, "SIGSTKFLT", "stack fault", true},
    {SIGCHLD, "SIGCHLD", "child exited", false},
    {SIGCONT, "SIGCONT", "continued", false},
    {SIGSTOP, "SIGSTOP", "stopped (signal)", false},
    {SIGTSTP, "SIGTSTP", "stopped", false},
    {SIGTTIN, "SIGTTIN", "stopped (tty input)", false},
    {SIGTTOU, "SIGTTOU", "stopped (tty output)", false},
    {SIGURG, "SIGURG", "urgent I/O condition", false},
    {SIGXCPU, "SIGXCPU", "CPU time limit exceeded", true},
    {SIGXFSZ, "SIGXFSZ", "file size limit exceeded", true},
    {SIGVTALRM, "SIGVTALRM", "virtual timer expired", true},
    {SIGPROF, "SIGPROF", "profiling timer expired", true},
    {SIGWINCH, "SIGWINCH", "window changed", false},
    {SIGIO, "SIGIO", "I/O possible", true},
    {SIGPWR, "SIGPWR", "power failure", true},
    // Raised by the kernel only for a system call that a seccomp filter traps, which it delivers
    // whatever the mask; holding it back is then only about the one another program sends.
    {SIGSYS, "SIGSYS", "bad system call", true},
};

const SignalName* find(int number) {
  for (const SignalName& signal : kSignals) {
    if (signal.number == number) return &signal;
  }
  return nullptr;
}

bool hasDefaultDisposition(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_DFL;
}

}  // namespace

std::string signalAbbreviation(int number) {
  if (const SignalName* signal = find(number); signal != nullptr) {
    return std::string(signal->abbreviation);
  }
  if (number == SIGRTMIN) return "SIGRTMIN";
  if (number > SIGRTMIN && number <= SIGRTMAX) {
    return "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
  }
  return "";
}

std::string_view signalDescription(int number) {
  const SignalName* signal = find(number);
  return signal != nullptr ? signal->description : std::string_view();
}

sigset_t terminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const SignalName& signal : kSignals) {
    if (signal.sent_from_outside && hasDefaultDisposition(signal.number)) {
      sigaddset(&set, signal.number);
    }
  }
  // The real-time signals end the process by default too; the C library keeps the ones below
  // SIGRTMIN for itself.
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
    if (hasDefaultDisposition(number)) sigaddset(&set, number);
  }
  return set;
}

}  // namespace hostprep
