#ifndef HOSTPREP_CHECKS_ASCII_H_
#define HOSTPREP_CHECKS_ASCII_H_

#include <algorithm>
#include <string>
#include <string_view>

namespace hostprep {

// Text helpers for protocol elements (schemes, host names, header names), which are ASCII and
// compared without regard to case whatever the locale says.

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
  return lower;
}

// Whether `text` starts with `prefix`, which is given in lower case.
inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char wanted, char c) { return asciiLower(c) == wanted; });
}

// `text` without leading and trailing spaces and tabs.
inline std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace hostprep

#endif  // HOSTPREP_CHECKS_ASCII_H_
