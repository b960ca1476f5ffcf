/*
 * Checks and decodes UTF-8. decodeUtf8 takes one sequence from the front of a text, and
 * isValidUtf8 walks a whole text with it, skipping plain ASCII in blocks. Neither allocates.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace hostprep {

size_t decodeUtf8(std::string_view text, char32_t& out) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  size_t length;
  char32_t code;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // `min` is the smallest code point that needs this length, so 0xC0 0x80, which decodes to 0
  // against a minimum of 0x80, is refused as overlong. `out` is set only after this check.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  out = code;
  return length;
}

bool isValidUtf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (!text.empty()) {
    // ASCII, nearly all that hostprep writes, is taken eight bytes at a time.
    while (text.size() >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data(), sizeof word);
      // The decoder takes over for one character, then the block loop resumes from wherever that
      // one ends.
      if ((word & kHighBits) != 0) break;
      text.remove_prefix(8);
    }
    if (text.empty()) break;
    char32_t code;
    const size_t length = decodeUtf8(text, code);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace hostprep
