/*
 * Accepts a status text only if it decodes, has a deployment time and re-encodes byte for byte.
 */
#include "faults/status_form.h"

#include "config/status.h"

namespace hostprep::testing {

bool isWrittenStatusForm(const std::string& content) {
  Result<ConfigInit> record = decodeConfigInit(content);
  return record.ok() && !record->System.DeployedAt.empty() && encodeConfigInit(*record) == content;
}

}  // namespace hostprep::testing
