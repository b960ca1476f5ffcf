#ifndef HOSTPREP_COMMON_SYSTEM_ERROR_H_
#define HOSTPREP_COMMON_SYSTEM_ERROR_H_

#include <string>
#include <string_view>

#include "common/result.h"

namespace hostprep {

// The system's description of an errno value, beginning with a lower-case letter
// ("no such file or directory"). The only place where errno becomes text.
std::string errnoText(int code);

// "OP PATH: description", e.g. "open /srv/x.yaml: permission denied", carrying `code`.
Error pathError(std::string_view op, std::string_view path, int code);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_SYSTEM_ERROR_H_
