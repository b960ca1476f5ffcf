#ifndef HOSTPREP_COMMON_STANDARD_STREAMS_H_
#define HOSTPREP_COMMON_STANDARD_STREAMS_H_

#include <string_view>

namespace hostprep {

// Writes `text` whole to standard error or output, as it is (no time stamp, no line end added):
// the usage screen, the version, a tool's own words. A write that a signal interrupts is
// retried; one that fails otherwise ends the write, whose failure is ignored like the log's.
void writeStandardError(std::string_view text);
void writeStandardOutput(std::string_view text);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_STANDARD_STREAMS_H_
