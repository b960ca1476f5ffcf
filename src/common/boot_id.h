#ifndef HOSTPREP_COMMON_BOOT_ID_H_
#define HOSTPREP_COMMON_BOOT_ID_H_

#include <string>
#include <string_view>

#include "common/result.h"

namespace hostprep {

// Where the kernel gives the id of the boot it runs in, new at every boot.
inline constexpr std::string_view kBootIdPath = "/proc/sys/kernel/random/boot_id";

// The boot id in `text` as the kernel writes it (36 lower-case hex digits and dashes in the
// 8-4-4-4-12 form, a newline after it); an error quoting the text otherwise, since anything else
// in that file is not the kernel's.
Result<std::string> parseBootId(std::string_view text);

// The id of the boot this process runs in, read from kBootIdPath.
Result<std::string> readBootId();

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_BOOT_ID_H_
