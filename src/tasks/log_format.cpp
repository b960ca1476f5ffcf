/*
 * Fills log formats in a single pass, so inserted text is never scanned for verbs.
 */
#include "tasks/log_format.h"

namespace hostprep {

std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    bool verb =
        format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd');
    // Once the values run out, a verb is copied as it stands: "%s: %s" with only "a" gives "a:
    // %s".
    if (verb && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace hostprep
