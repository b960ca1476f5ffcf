#ifndef HOSTPREP_REPORT_REPORT_H_
#define HOSTPREP_REPORT_REPORT_H_

// The machine-readable report of a run or a preview (--json): one JSON document in the format
// "hostprep-report/1" (docs/hostprep-report.schema.json), made from the run's outcome values
// alone. Callers (the fleet role, provisioning pipelines) read it instead of the log, so the
// format only ever gains fields: a name or a value, once written, keeps its meaning.

#include <string>
#include <string_view>

#include "outcome/outcome.h"

namespace hostprep {

inline constexpr std::string_view kReportFormat = "hostprep-report/1";

// The document for `outcome`, whose process exits (or, when the reboot is about to be handed
// over, will exit) with `exit_status`; `version` is the program's. One line ending in a newline.
// A text that is not valid UTF-8 (a name from the configuration, a tool's error) still gives a
// valid document: its invalid bytes are replaced by U+FFFD.
std::string reportDocument(const RunOutcome& outcome, int exit_status, std::string_view version);

}  // namespace hostprep

#endif  // HOSTPREP_REPORT_REPORT_H_
