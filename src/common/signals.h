#ifndef HOSTPREP_COMMON_SIGNALS_H_
#define HOSTPREP_COMMON_SIGNALS_H_

#include <signal.h>

#include <string>
#include <string_view>

namespace hostprep {

// The symbolic name of signal `number` ("SIGTERM", "SIGRTMIN+2"); empty for a number without
// one.
std::string signalAbbreviation(int number);

// The lower-case description of signal `number` ("terminated"); empty for a number without one
// (the real-time signals included).
std::string_view signalDescription(int number);

// The signals that end the process by default and that come from outside it: those an operator,
// a service manager, a closed terminal or pipe, a resource limit or another program send. Those
// the kernel raises for the process's own fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP) and
// SIGABRT are not among them, and neither are SIGKILL, which nothing can catch, and the signals
// whose default is to do nothing or to stop the process. A signal whose disposition is no longer
// the default (ignored, or handled) would not end the process, and is left out as well.
sigset_t terminatingSignals();

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_SIGNALS_H_
