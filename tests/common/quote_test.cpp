#include "common/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace hostprep {
namespace {

TEST(QuoteTextTest, EscapesLikeTheQuotedVerb) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"hostprep.yaml", R"("hostprep.yaml")"},
      {"a b ~'`", R"("a b ~'`")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      // Other ASCII controls and DEL.
      {std::string("\0", 1), R"("\x00")"},
      {"\x01\x1b\x1f\x7f", R"("\x01\x1b\x1f\x7f")"},
      // Bytes that are not valid UTF-8: stray continuation, lone lead byte, truncated sequence,
      // overlong form, UTF-16 surrogate, beyond U+10FFFF, bytes that never occur.
      {"\x80", R"("\x80")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xfe\xff", R"("\xfe\xff")"},
      // A broken sequence costs one byte; the rest is decoded afresh.
      {"\xe2\x82z", R"("\xe2\x82z")"},
      // Printable characters beyond ASCII stay as they are, in any sequence length.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      // Characters that do not print: C1 control, no-break space, soft hyphen, zero-width space,
      // line separator, byte order mark, a noncharacter beyond the first plane.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf0\x9f\xbf\xbf", R"("\U0001ffff")"},
      // Format characters outside the general punctuation block, and private use in every plane.
      {"\xd8\x80", R"("\u0600")"},
      {"\xf0\x9d\x85\xb3", R"("\U0001d173")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      // A well-formed replacement character is an ordinary printable symbol.
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteText(c.in), c.want) << "input bytes of length " << c.in.size() << ": " << c.want;
  }
}

}  // namespace
}  // namespace hostprep
