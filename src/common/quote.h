#ifndef HOSTPREP_COMMON_QUOTE_H_
#define HOSTPREP_COMMON_QUOTE_H_

#include <string>
#include <string_view>

namespace hostprep {

// `text` between double quotes with backslash escapes, the way the "%q" verb shows it:
// printable characters as they are, \" and \\, \a \b \f \n \r \t \v, \xNN for bytes that are
// not valid UTF-8 and for other ASCII controls, \uNNNN or \UNNNNNNNN for other characters
// that do not print.
std::string quoteText(std::string_view text);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_QUOTE_H_
