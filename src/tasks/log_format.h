#ifndef HOSTPREP_TASKS_LOG_FORMAT_H_
#define HOSTPREP_TASKS_LOG_FORMAT_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace hostprep {

// `format` with each "%s" or "%d" replaced by the next of `values`, inserted verbatim (a value
// that itself holds "%s" stays as it is). Lets the tasks keep their log formats word for word.
std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> values);

}  // namespace hostprep

#endif  // HOSTPREP_TASKS_LOG_FORMAT_H_
