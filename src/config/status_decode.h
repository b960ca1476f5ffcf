#ifndef HOSTPREP_CONFIG_STATUS_DECODE_H_
#define HOSTPREP_CONFIG_STATUS_DECODE_H_

#include <string>

#include "common/result.h"
#include "config/status_record.h"

namespace hostprep {

// Decodes a status document held in memory. Sections and keys it does not know are passed over;
// a known key whose value is not of its type is an error.
Result<ConfigInit> decodeConfigInit(const std::string& bytes);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_STATUS_DECODE_H_
