#ifndef HOSTPREP_COMMON_UTF8_H_
#define HOSTPREP_COMMON_UTF8_H_

#include <cstddef>
#include <string_view>

namespace hostprep {

// Decodes the UTF-8 sequence at the start of `text` into `out`. Returns the number of bytes it
// takes, or 0 when `text` is empty or its first byte does not start a well-formed sequence:
// overlong forms, surrogates, code points above U+10FFFF and sequences cut short are refused.
size_t decodeUtf8(std::string_view text, char32_t& out);

// True when `text` is well-formed UTF-8 throughout, in the sense of decodeUtf8. YAML can carry
// nothing else, so only such texts survive writing and reading back.
bool isValidUtf8(std::string_view text);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_UTF8_H_
