#ifndef HOSTPREP_CONFIG_STATUS_H_
#define HOSTPREP_CONFIG_STATUS_H_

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

// Reads the status file, or creates it (deployed at `now`, every flag false) when it is missing.
Result<ConfigInit> readConfigInit(const std::string& path, std::time_t now);

// Whether readConfigInit could create the missing status file at `path`, found without creating
// it; the error is the one readConfigInit would return.
Status probeStatusFileCreation(const std::string& path);

// Sets the flag named by `key` in `record` and rewrites the whole file from it.
Status updateYAMLValue(const std::string& path, std::string_view key, bool value,
                       ConfigInit& record);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_STATUS_H_
