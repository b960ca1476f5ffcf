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

// `word` as a POSIX shell reads it back as one word: as it is when made only of characters no
// shell treats specially, otherwise between single quotes, each single quote in it written as
// '\'' (closed, escaped, reopened). Inside single quotes every other byte stands for itself.
std::string shellWord(std::string_view word);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_QUOTE_H_
