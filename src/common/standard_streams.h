#ifndef HOSTPREP_COMMON_STANDARD_STREAMS_H_
#define HOSTPREP_COMMON_STANDARD_STREAMS_H_

#include <string_view>

#include "common/result.h"

namespace hostprep {

// Writes `text` whole to standard error, as it is (no time stamp, no line end added): the usage
// screen, the version, a tool's own words. A write that a signal interrupts is retried; one that
// fails otherwise ends the write, whose failure is ignored like the log's: a reader of the log
// that went away must not stop the run between a command and its record.
void writeStandardError(std::string_view text);

// Writes `text` whole to standard output, as writeStandardError does, and says whether all of it
// went out. Errors read "write standard output: description"; standard output that was closed
// when the process started (see claimStandardDescriptors) fails as a closed descriptor would.
Status writeStandardOutput(std::string_view text);

// Puts the null device on each of descriptors 0, 1 and 2 that the process was started without,
// so that no file the run opens later (the lock, a temporary, a tool's pipe) takes that number
// and receives the report or the log; remembers which were closed. Call it first thing, once.
void claimStandardDescriptors();

// Lets a write to a pipe or socket whose reader went away fail with EPIPE rather than end the
// process on SIGPIPE, for the rest of the run. Tools are started with SIGPIPE at its default
// again (runner/command_runner.cpp).
void ignoreBrokenPipes();

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_STANDARD_STREAMS_H_
