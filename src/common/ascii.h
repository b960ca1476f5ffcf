#ifndef HOSTPREP_COMMON_ASCII_H_
#define HOSTPREP_COMMON_ASCII_H_

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace hostprep {

// Character tests and text helpers for ASCII text: protocol elements (schemes, host names,
// header names) and numbers in YAML scalars and on the command line. Unlike <cctype>, they give
// the same answer whatever the locale says.

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isAsciiHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline bool isAsciiAlnum(char c) { return isAsciiDigit(c) || isAsciiLetter(c); }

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

// `text` as a decimal number from 0 to `max`: digits only, no sign and no blanks.
inline std::optional<int> parseDecimal(std::string_view text, int max) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), isAsciiDigit)) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number > max) {
    return std::nullopt;
  }
  return number;
}

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_ASCII_H_
