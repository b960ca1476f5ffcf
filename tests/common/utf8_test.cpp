#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "common/quote.h"

namespace hostprep {
namespace {

// The boundaries of each sequence length, and each way a sequence can be ill-formed.
TEST(DecodeUtf8Test, TakesWellFormedSequencesAndRefusesTheRest) {
  const struct {
    std::string text;
    size_t length;  // 0: refused
    char32_t code;
  } cases[] = {
      {"", 0, 0},
      {std::string("\0", 1), 1, 0},
      {"\x7f", 1, 0x7F},
      {"a\xff", 1, 'a'},  // only the first character is looked at
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\x80", 0, 0},              // stray continuation byte
      {"\xc0\xaf", 0, 0},          // overlong "/"
      {"\xe0\x9f\xbf", 0, 0},      // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong U+FFFF
      {"\xed\xa0\x80", 0, 0},      // surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xf8\x88\x80\x80", 0, 0},  // five-byte form
      {"\xe2\x82", 0, 0},          // cut short
      {"\xe2\x28\xac", 0, 0},      // continuation missing
  };
  for (const auto& c : cases) {
    char32_t code = 0;
    EXPECT_EQ(decodeUtf8(c.text, code), c.length) << quoteText(c.text);
    if (c.length != 0) {
      EXPECT_EQ(code, c.code) << quoteText(c.text);
    }
  }
}

// A text is looked at a word of bytes at a time where it is ASCII: a sequence that is not
// well-formed is found wherever it stands, and one that is well-formed passes anywhere.
TEST(IsValidUtf8Test, FindsAnIllFormedSequenceWhereverItStands) {
  const struct {
    std::string sequence;
    bool valid;
  } cases[] = {
      {"\xc3\xa9", true},
      {"\xe2\x80\xae", true},
      {"\xf0\x9f\x98\x80", true},
      {std::string("\0", 1), true},
      {"\x7f", true},
      {"\xff", false},
      {"\x80", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
  };
  for (const auto& c : cases) {
    for (std::size_t length = 0; length <= 20; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'x');
        text.insert(at, c.sequence);
        EXPECT_EQ(isValidUtf8(text), c.valid) << quoteText(text);
      }
    }
  }
  // Cut short at the very end, after a run of ASCII.
  for (std::size_t length = 0; length <= 20; ++length) {
    EXPECT_FALSE(isValidUtf8(std::string(length, 'x') + "\xe2\x82")) << length;
  }
  EXPECT_TRUE(isValidUtf8(""));
}

}  // namespace
}  // namespace hostprep
