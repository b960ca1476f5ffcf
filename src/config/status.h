#ifndef HOSTPREP_CONFIG_STATUS_H_
#define HOSTPREP_CONFIG_STATUS_H_

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/status_decode.h"
#include "config/status_record.h"

namespace hostprep {

// `when` in RFC 3339 local time without fractions, "Z" for a zero offset.
std::string formatDeployedAt(std::time_t when);

// The exact written form of `record`.
std::string encodeConfigInit(const ConfigInit& record);

// encodeConfigInit(record).size(), found without writing the text out.
std::size_t encodedConfigInitSize(const ConfigInit& record);

// Reads the status file, or creates it (deployed at `now`, every flag false) when it is missing.
Result<ConfigInit> readConfigInit(const std::string& path, std::time_t now);

// Whether `path` may serve as a status file, asked before anything is created for it (its lock
// file, a temporary beside it). Refused, with errors "open PATH: is a character device, not a
// regular file" and the like: any device (the memory devices too: they would be written over, or
// a file made beside them in /dev), pipe or socket, also where a link such as /dev/stdout or
// /proc/self/fd/N leads to one; the file that standard output writes to when it carries the
// report (`report_on_standard_output`), which the rewrite would take from it; and a file with
// more than one hard link ("PATH has N hard links; …"), whose other names take other locks. A
// path that cannot be examined (missing, among others) passes: reading it reports what is wrong.
Status checkStatusPath(const std::string& path, bool report_on_standard_output);

// Whether readConfigInit could create the missing status file at `path`, found without creating
// it (a temporary file beside it is written, synced and removed: a full file system shows); the
// error is the one readConfigInit would return.
Status probeStatusFileCreation(const std::string& path);

// Whether the status file at `path`, holding `record`, can be rewritten as updateYAMLValue
// rewrites it, tried with probeReplacement() before anything depends on it: a run asks before
// its first change to the host, so that no change is made that it cannot record. Nothing is
// left behind. Errors are updateYAMLValue's for the same fault ("error creating YAML file: open
// PATH: read-only file system", "error writing YAML file: write PATH: no space left on device").
Status probeStatusRewrite(const std::string& path, const ConfigInit& record);

// Sets the flag named by `key` in `record` and rewrites the whole file from it.
Status updateYAMLValue(const std::string& path, std::string_view key, bool value,
                       ConfigInit& record);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_STATUS_H_
