#ifndef HOSTPREP_COMMON_BYTE_WORDS_H_
#define HOSTPREP_COMMON_BYTE_WORDS_H_

#include <cstdint>

namespace hostprep {

// Questions asked of eight bytes of text at once, for the passes that clear hundreds of
// thousands of names where nearly every byte is a plain letter.
inline constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Nonzero when a byte of `word` is below `limit` (at most 0x80). A borrow can mark a byte above
// one that is below, never a word without one.
constexpr std::uint64_t anyByteBelow(std::uint64_t word, std::uint64_t limit) {
  return (word - kEachByte * limit) & ~word & kHighBits;
}
constexpr std::uint64_t anyByteIs(std::uint64_t word, unsigned char byte) {
  return anyByteBelow(word ^ (kEachByte * byte), 1);
}

// Nonzero when a byte of `word` is a control character, DEL or not ASCII.
constexpr std::uint64_t anyByteUnprintable(std::uint64_t word) {
  return (word & kHighBits) | anyByteBelow(word, 0x20) | anyByteIs(word, 0x7f);
}

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_BYTE_WORDS_H_
