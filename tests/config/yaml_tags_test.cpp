/*
 * Pins down two separate readings of an unquoted YAML word. One gives the word a type tag from its
 * spelling alone; the other asks whether it is one of the accepted boolean words. They disagree on
 * purpose: "yes" is tagged as a string but still parses as true, which is how a hand-written
 * `install: yes` can set a flag.
 */
#include "config/yaml_tags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace hostprep {
namespace {

TEST(ResolvePlainScalarTest, ResolvesLikeTheCoreSchemaWithTimestamps) {
  // The tag follows from the form alone, so an integer too long for any machine type is still
  // kInt. Letter case matters: null, true and false have three accepted spellings each, and the
  // prefix 0x must be lower case. A sign is allowed on decimal numbers and infinities but not on
  // octal numbers or on .nan. A bare date needs two-digit months and days, whereas a date followed
  // by a time may use single digits. A lower-case t may separate the two, but a lower-case z is no
  // zone. An offset may be " -5", but not "-0500" without a colon.
  static const struct {
    std::string_view text;
    ScalarTag tag;
  } kCases[] = {
      {"", ScalarTag::kNull},
      {"~", ScalarTag::kNull},
      {"null", ScalarTag::kNull},
      {"Null", ScalarTag::kNull},
      {"NULL", ScalarTag::kNull},
      {"nULL", ScalarTag::kStr},
      {"~~", ScalarTag::kStr},

      {"true", ScalarTag::kBool},
      {"True", ScalarTag::kBool},
      {"TRUE", ScalarTag::kBool},
      {"false", ScalarTag::kBool},
      {"False", ScalarTag::kBool},
      {"FALSE", ScalarTag::kBool},
      {"tRUE", ScalarTag::kStr},
      {"yes", ScalarTag::kStr},
      {"no", ScalarTag::kStr},
      {"on", ScalarTag::kStr},
      {"off", ScalarTag::kStr},
      {"y", ScalarTag::kStr},

      {"0", ScalarTag::kInt},
      {"42", ScalarTag::kInt},
      {"-42", ScalarTag::kInt},
      {"+42", ScalarTag::kInt},
      {"007", ScalarTag::kInt},
      {"99999999999999999999999", ScalarTag::kInt},
      {"0o17", ScalarTag::kInt},
      {"0o", ScalarTag::kStr},
      {"0o8", ScalarTag::kStr},
      {"-0o17", ScalarTag::kStr},
      {"0x1F", ScalarTag::kInt},
      {"0xdeadBEEF", ScalarTag::kInt},
      {"0x", ScalarTag::kStr},
      {"0xG", ScalarTag::kStr},
      {"0X1F", ScalarTag::kStr},
      {"1_000", ScalarTag::kStr},
      {"-", ScalarTag::kStr},
      {"+", ScalarTag::kStr},

      {"1.0", ScalarTag::kFloat},
      {"1.", ScalarTag::kFloat},
      {".5", ScalarTag::kFloat},
      {"-.5", ScalarTag::kFloat},
      {"+2.5", ScalarTag::kFloat},
      {"1e5", ScalarTag::kFloat},
      {"1E-5", ScalarTag::kFloat},
      {"2.5e+10", ScalarTag::kFloat},
      {".5e3", ScalarTag::kFloat},
      {".inf", ScalarTag::kFloat},
      {"-.Inf", ScalarTag::kFloat},
      {"+.INF", ScalarTag::kFloat},
      {".nan", ScalarTag::kFloat},
      {".NaN", ScalarTag::kFloat},
      {".NAN", ScalarTag::kFloat},
      {".", ScalarTag::kStr},
      {"1e", ScalarTag::kStr},
      {"e5", ScalarTag::kStr},
      {"1.2.3", ScalarTag::kStr},
      {".iNf", ScalarTag::kStr},
      {"inf", ScalarTag::kStr},
      {"-.nan", ScalarTag::kStr},
      {"1.0 ", ScalarTag::kStr},
      {"1:30", ScalarTag::kStr},

      {"2024-05-01", ScalarTag::kTimestamp},
      {"2024-5-01", ScalarTag::kStr},
      {"2024-05-1", ScalarTag::kStr},
      {"24-05-01", ScalarTag::kStr},
      {"2024-05-01T10:00:00+02:00", ScalarTag::kTimestamp},
      {"2024-05-01T08:00:00Z", ScalarTag::kTimestamp},
      {"2024-05-01t08:00:00z", ScalarTag::kStr},
      {"2024-05-01t08:00:00", ScalarTag::kTimestamp},
      {"2024-5-1T8:00:00", ScalarTag::kTimestamp},
      {"2001-12-14 21:59:43.10 -5", ScalarTag::kTimestamp},
      {"2001-12-14\t \t21:59:43.10 Z", ScalarTag::kTimestamp},
      {"2001-12-14T21:59:43.", ScalarTag::kTimestamp},
      {"2001-12-14T21:59:43-0500", ScalarTag::kStr},
      {"2001-12-14T21:59:43+05:", ScalarTag::kStr},
      {"2001-12-14T21:59", ScalarTag::kStr},
      {"2001-12-14T121:59:43", ScalarTag::kStr},
      {"2001-12-14T21:59:43Z ", ScalarTag::kStr},
      {"2001-12-14T21:59:43 ", ScalarTag::kStr},
      {"2001-12-14X21:59:43", ScalarTag::kStr},

      {"fcos", ScalarTag::kStr},
      {"vim-enhanced", ScalarTag::kStr},
  };
  for (const auto& c : kCases) {
    // The text is printed in quotes because several cases differ only by a space at the end.
    EXPECT_EQ(resolvePlainScalar(c.text), c.tag) << "text: \"" << c.text << "\"";
  }
}

TEST(ParseBoolWordTest, AcceptsExactlyTheListedCaseForms) {
  // The result has three states: true, false, and empty for text that is no boolean word. A caller
  // has to test for the empty state before using the value, or "1" and "tRue" would pass for
  // false. Words are accepted in lower case, capitalized or in capitals, so "oN" is refused, and
  // surrounding spaces are not trimmed.
  static const struct {
    std::string_view text;
    std::optional<bool> value;
  } kCases[] = {
      {"true", true}, {"True", true},   {"TRUE", true},   {"y", true},      {"Y", true},
      {"yes", true},  {"Yes", true},    {"YES", true},    {"on", true},     {"On", true},
      {"ON", true},   {"false", false}, {"False", false}, {"FALSE", false}, {"n", false},
      {"N", false},   {"no", false},    {"No", false},    {"NO", false},    {"off", false},
      {"Off", false}, {"OFF", false},   {"tRue", {}},     {"yES", {}},      {"oN", {}},
      {"nO", {}},     {"oFF", {}},      {"1", {}},        {"0", {}},        {"", {}},
      {" yes", {}},   {"yes ", {}},
  };
  for (const auto& c : kCases) {
    // Compares the optionals themselves, so an empty result does not count as equal to false.
    EXPECT_EQ(parseBoolWord(c.text), c.value) << "text: \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace hostprep
