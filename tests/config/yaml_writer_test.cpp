#include "config/yaml_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/quote.h"
#include "common/utf8.h"
#include "config/status.h"

namespace hostprep {
namespace {

TEST(YamlTextValueTest, ChoosesTheFormByWhatThePlainTextWouldMean) {
  static const struct {
    std::string text;
    std::string written;
  } kCases[] = {
      // Plain whenever it reads back as the same text.
      {"host-1", "host-1"},
      {"a:b c#d", "a:b c#d"},
      {"it's", "it's"},
      {"héllo wörld", "héllo wörld"},
      // Read as something else when plain: double quotes.
      {"", "\"\""},
      {"2024-05-01T10:00:00+02:00", "\"2024-05-01T10:00:00+02:00\""},
      {"2024-05-01", "\"2024-05-01\""},
      {"~", "\"~\""},
      {"Null", "\"Null\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"y", "\"y\""},
      {"1:30", "\"1:30\""},
      {"190:20:30.15", "\"190:20:30.15\""},
      {"0x1F", "\"0x1F\""},
      {"1_000", "\"1_000\""},
      {"-.inf", "\"-.inf\""},
      {"a\\b\"c\x01", "\"a\\\\b\\\"c\\x01\""},
      {"\r", "\"\\r\""},
      {"tab\tand\nbreak", "|-\n        tab\tand\n        break"},
      {"nel\xc2\x85", "\"nel\\N\""},
      {"ls\xe2\x80\xa8", "\"ls\\L\""},
      {"\xef\xbb\xbf"
       "bom",
       "\"\\uFEFFbom\""},
      // Forbidden plain by the syntax alone: single quotes, quotes doubled.
      {"- x", "'- x'"},
      {"#x", "'#x'"},
      {"it's: x", "'it''s: x'"},
      {"a #b", "'a #b'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"colon:", "'colon:'"},
      {"a\tb", "'a\tb'"},
      {"@x", "'@x'"},
      // Line feeds: a literal block with the chomping that keeps exactly the final breaks.
      {"a\nb", "|-\n        a\n        b"},
      {"a\n", "|\n        a"},
      {"a\n\n", "|+\n        a\n"},
      {"\n", "|+\n"},
      {"\na", "|-\n\n        a"},
      {" a\nb", "|4-\n         a\n        b"},
      {"\n\tx", "|4-\n\n        \tx"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(yamlTextValue(c.text, 4), c.written) << quoteText(c.text);
    // The record's writer appends the same form after what it holds, and measures it first.
    std::string appended = "key: ";
    bool appended_valid = true;
    appendYamlTextValue(appended, c.text, 4, appended_valid);
    EXPECT_EQ(appended, "key: " + c.written) << quoteText(c.text);
    bool measured_valid = true;
    EXPECT_EQ(yamlTextValueSize(c.text, 4, measured_valid), c.written.size()) << quoteText(c.text);
    EXPECT_TRUE(appended_valid && measured_valid) << quoteText(c.text);
  }
}

// Names are cleared as printable ASCII eight bytes at a time: a control character or DEL is
// escaped wherever it stands, and the printable bytes at either end of the range stay plain.
TEST(YamlTextValueTest, EscapesAControlCharacterWhereverItStands) {
  for (std::size_t size = 3; size <= 26; ++size) {
    for (std::size_t at = 1; at + 1 < size; ++at) {
      for (const char faulty : {'\x01', '\x1f', '\x7f'}) {
        std::string text(size, 'a');
        text[at] = faulty;
        const std::string written = yamlTextValue(text, 4);
        EXPECT_EQ(written.front(), '"') << quoteText(text) << " written as " << quoteText(written);
        bool valid_utf8 = true;
        EXPECT_EQ(yamlTextValueSize(text, 4, valid_utf8), written.size()) << quoteText(text);
      }
      for (const char printable : {' ', '~', '!'}) {
        std::string text(size, 'a');
        text[at] = printable;
        EXPECT_EQ(yamlTextValue(text, 4), text) << quoteText(text);
      }
    }
  }
}

TEST(YamlTextValueTest, IndentsBlockLinesBelowTheKey) {
  EXPECT_EQ(yamlTextValue("a\nb", 0), "|-\n    a\n    b");
}

TEST(YamlTextValueTest, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
  EXPECT_FALSE(isValidUtf8("a\xff"));
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));      // overlong "/"
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(isValidUtf8("\xe2\x82"));      // cut short
  EXPECT_TRUE(isValidUtf8("\xf0\x9f\x98\x80"));
  EXPECT_EQ(yamlTextValue("a\xff", 4), "a\xef\xbf\xbd");
  // Found on the way by the record's writer, which refuses such a text.
  for (const char* text : {"a\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "x\n\xff"}) {
    std::string appended;
    bool appended_valid = true;
    appendYamlTextValue(appended, text, 4, appended_valid);
    EXPECT_EQ(appended, yamlTextValue(text, 4)) << quoteText(text);
    bool measured_valid = true;
    EXPECT_EQ(yamlTextValueSize(text, 4, measured_valid), appended.size()) << quoteText(text);
    EXPECT_FALSE(appended_valid) << quoteText(text);
    EXPECT_FALSE(measured_valid) << quoteText(text);
  }
}

// Whatever the text, the status file must give it back unchanged.
void expectRoundTrip(const std::string& text) {
  ConfigInit record;
  record.System.DeployedAt = text;
  record.RpmPackages.Install = true;
  std::string written = encodeConfigInit(record);
  EXPECT_EQ(encodedConfigInitSize(record), written.size()) << quoteText(text);
  Result<ConfigInit> read = decodeConfigInit(written);
  ASSERT_TRUE(read.ok()) << quoteText(text) << " written as\n" << written << read.error().text;
  EXPECT_EQ(read->System.DeployedAt, text) << quoteText(text) << " written as\n" << written;
  EXPECT_TRUE(read->RpmPackages.Install) << written;
  EXPECT_FALSE(read->System.Rebooted) << written;
}

TEST(YamlTextValueTest, HandPickedTextsSurviveWritingAndReading) {
  static const char* const kTexts[] = {
      "",
      " ",
      "  ",
      "\t",
      "a b",
      "a  b",
      " a",
      "a ",
      ":",
      "::",
      "a:",
      "a: b",
      "a:b",
      "- x",
      "-x",
      "-",
      "--",
      "---",
      "...",
      "? x",
      "?x",
      "#x",
      "a #x",
      "a#x",
      "'",
      "''",
      "\"",
      "\\",
      "\\n",
      "'a'",
      "\"a\"",
      "[a]",
      "{a: b}",
      "a, b",
      ",",
      "&a",
      "*a",
      "!a",
      "!!str",
      "|",
      ">",
      "%x",
      "@x",
      "`x`",
      "null",
      "NULL",
      "~",
      "true",
      "False",
      "yes",
      "No",
      "on",
      "OFF",
      "y",
      "N",
      "1",
      "-1",
      "+1",
      "1.0",
      "1e3",
      "1E-3",
      "0x1F",
      "0o17",
      "017",
      "0b101",
      ".5",
      "-.5",
      ".inf",
      ".NaN",
      "1_000",
      "1:30",
      "-1:30",
      "190:20:30.15",
      "2001-12-14t21:59:43.10-05:00",
      "2001-12-14 21:59:43.10 -5",
      "2002-12-14",
      "2024-05-01T10:00:00+02:00",
      "<<",
      "=",
      "unicode: \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
      "\xc2\xa0nbsp\xc2\xa0",
      "\x01\x02\x7f",
      "\x1b[0m",
      "\r\n",
      "a\r\nb",
      "\n",
      "\n\n",
      "a\n",
      "a\n\n",
      "\na",
      "\n\na\n\n",
      " a\nb",
      "a\n b",
      "\ta\nb",
      "a\n\t",
      "a\n ",
      "# c\n- x\n",
      "key: value\nother: x",
      "\"\n'",
      "\xc2\x85",
      "\xe2\x80\xa8x",
      "\xe2\x80\xa9",
      "\xef\xbb\xbfx",
      "\xef\xbf\xbe",
  };
  for (const char* text : kTexts) expectRoundTrip(text);
  // Built with an explicit length of 10, because conversion from a C string would stop at the zero
  // byte.
  expectRoundTrip(std::string("nul\0inside", 10));
}

TEST(YamlTextValueTest, GeneratedTextsSurviveWritingAndReading) {
  // Fragments that mean something to YAML, alone or joined: "1", ":" and "30" make "1:30", which
  // has to be quoted. Multi-byte characters are kept whole, so any combination is valid UTF-8.
  static const char* const kPieces[] = {
      " ",
      "  ",
      "\t",
      "\n",
      "\r",
      ":",
      ": ",
      "#",
      " #",
      "-",
      "- ",
      "?",
      ",",
      "[",
      "]",
      "{",
      "}",
      "&",
      "*",
      "!",
      "|",
      ">",
      "'",
      "\"",
      "\\",
      "%",
      "@",
      "`",
      "~",
      ".",
      "0",
      "1",
      "30",
      "e3",
      "0x",
      "_",
      "+",
      "a",
      "Z",
      "y",
      "no",
      "on",
      "null",
      "true",
      "\x01",
      "\x7f",
      "\xc3\xa9",
      "\xc2\x85",
      "\xe2\x80\xa8",
      "\xf0\x9f\x98\x80",
      "T",
      "2024-05-01",
      "\xc2\xa0",
  };
  constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20240501);
  std::uniform_int_distribution<size_t> length(1, 6);
  // Both bounds are inclusive, hence the minus one.
  std::uniform_int_distribution<size_t> piece(0, kPieceCount - 1);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    // The length is drawn once, when the loop starts, and then counts down, giving one to six
    // pieces.
    for (size_t n = length(random); n > 0; --n) text += kPieces[piece(random)];
    expectRoundTrip(text);
    if (HasFailure()) break;  // one counterexample is enough to read
  }
}

}  // namespace
}  // namespace hostprep
