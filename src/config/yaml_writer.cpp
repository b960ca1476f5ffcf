#include "config/yaml_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/byte_words.h"
#include "common/utf8.h"
#include "config/yaml_tags.h"

namespace hostprep {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Stands for an ill-formed sequence; decodeAt then reports a length of 1 so that the caller
// steps over the offending byte alone.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point whose UTF-8 sequence starts at text[pos]; `length` gets its byte count.
char32_t decodeAt(std::string_view text, size_t pos, size_t& length) {
  char32_t cp;
  length = decodeUtf8(text.substr(pos), cp);
  if (length != 0) return cp;
  length = 1;
  return kInvalid;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Characters that a YAML reader refuses raw or takes as line breaks (CR, NEL, LS, PS), and
// the byte-order mark; only a double-quoted escape carries them. The line feed is left out:
// a literal block carries it.
bool needsEscape(char32_t cp) {
  if (cp == '\t' || cp == '\n') return false;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

// Escapes with a name of their own; other characters that need one get \xNN or \uNNNN.
struct NamedEscape {
  char32_t cp;
  std::string_view text;
};
constexpr NamedEscape kNamedEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {0x00, "\\0"},   {0x07, "\\a"},   {0x08, "\\b"},
    {'\t', "\\t"}, {'\n', "\\n"},  {0x0B, "\\v"},   {0x0C, "\\f"},   {'\r', "\\r"},
    {0x1B, "\\e"}, {0x85, "\\N"},  {0x2028, "\\L"}, {0x2029, "\\P"},
};

std::string doubleQuoted(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    char32_t cp = decodeAt(text, pos, length);
    pos += length;
    const NamedEscape* named = nullptr;
    for (const NamedEscape& escape : kNamedEscapes) {
      if (escape.cp == cp) named = &escape;
    }
    if (named != nullptr) {
      out += named->text;
    } else if (needsEscape(cp)) {
      char escape[12];
      std::snprintf(escape, sizeof escape, cp <= 0xFF ? "\\x%02X" : "\\u%04X",
                    static_cast<unsigned>(cp));
      out += escape;
    } else {
      appendUtf8(out, cp);
    }
  }
  out += '"';
  return out;
}

std::string singleQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// Digits, signs, dots, colons and letters in a run that starts like a number: YAML 1.1
// readers take many of these as numbers (1_000, 0b101, 0o17, 190:20:30.15, .5), so they are
// quoted even where the core schema would read a string.
bool looksNumeric(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty() || !(isAsciiDigit(text[0]) || text[0] == '.')) return false;
  for (char c : text) {
    if (!isAsciiAlnum(c) && c != '_' && c != '.' && c != ':' && c != '+' && c != '-') return false;
  }
  return true;
}

bool readsAsOtherThanText(std::string_view text) {
  // What reads as something else starts with a digit, a sign, a dot or "~", or is a word of at
  // most five letters (the null and boolean words), "<<" or "=": a longer text that starts with
  // a letter, as nearly every name does, is text, without trying each type in turn.
  constexpr std::size_t kLongestWord = 5;
  if (text.size() > kLongestWord && isAsciiLetter(text.front())) return false;
  return resolvePlainScalar(text) != ScalarTag::kStr || parseBoolWord(text).has_value() ||
         text == "<<" || text == "=" || looksNumeric(text);
}

// Whether YAML's grammar lets `text` (one line, nothing to escape) stand plain as a block
// mapping value. Stricter than the grammar: anything doubtful is quoted.
bool plainSyntaxAllowed(std::string_view text) {
  constexpr std::string_view kLeading = "-?:,[]{}#&*!|>'\"%@` \t";
  if (kLeading.find(text.front()) != std::string_view::npos) return false;
  char last = text.back();
  if (last == ' ' || last == ':') return false;
  return text.find('\t') == std::string_view::npos && text.find(": ") == std::string_view::npos &&
         text.find(" #") == std::string_view::npos;
}

std::string literalBlock(std::string_view text, int key_indent) {
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  const char* chomping = trailing == 0 ? "-" : (trailing == 1 && text.size() > 1 ? "" : "+");

  // The reader guesses the indentation from the first line with content, so a text whose
  // first such line starts with a blank needs the indentation stated.
  size_t first = text.find_first_not_of('\n');
  bool state_indent =
      first != std::string_view::npos && (text[first] == ' ' || text[first] == '\t');

  std::string out = "|";
  if (state_indent) out += '4';
  out += chomping;
  const std::string indent(static_cast<size_t>(key_indent) + 4, ' ');
  std::string_view rest = text;
  if (trailing > 0) rest.remove_suffix(1);  // the last line feed ends the last line
  for (;;) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    out += '\n';
    // Empty lines stay empty: blanks on them would count towards the guessed indentation.
    if (!line.empty()) {
      out += indent;
      out += line;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

// The form in which one line of text with nothing to escape reads back as the same text.
enum class LineForm { kPlain, kSingleQuoted, kDoubleQuoted };

LineForm oneLineForm(std::string_view text) {
  if (readsAsOtherThanText(text)) return LineForm::kDoubleQuoted;
  if (!plainSyntaxAllowed(text)) return LineForm::kSingleQuoted;
  return LineForm::kPlain;
}

std::string oneLine(std::string_view text) {
  switch (oneLineForm(text)) {
    case LineForm::kPlain:
      break;
    case LineForm::kSingleQuoted:
      return singleQuoted(text);
    case LineForm::kDoubleQuoted:
      return doubleQuoted(text);
  }
  return std::string(text);
}

// Printable ASCII: valid UTF-8 with nothing to escape and no line break. Nearly every text the
// status file holds is such a name, and a ledger may hold hundreds of thousands; those skip the
// look at each character as a code point.
bool printableAscii(std::string_view text) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    if (anyByteUnprintable(word) != 0) return false;
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Such a text's form is its one line's, its quotes escaping only '"', '\\' and '\''.
bool isPrintableAsciiText(std::string_view text) { return !text.empty() && printableAscii(text); }

}  // namespace

void appendYamlTextValue(std::string& out, std::string_view text, int key_indent,
                         bool& valid_utf8) {
  if (isPrintableAsciiText(text)) {
    if (oneLineForm(text) == LineForm::kPlain) {
      out.append(text);
    } else {
      out.append(oneLine(text));
    }
    return;
  }
  if (!isValidUtf8(text)) valid_utf8 = false;
  out.append(yamlTextValue(text, key_indent));
}

std::size_t yamlTextValueSize(std::string_view text, int key_indent, bool& valid_utf8) {
  if (!isPrintableAsciiText(text)) {
    if (!isValidUtf8(text)) valid_utf8 = false;
    return yamlTextValue(text, key_indent).size();
  }
  switch (oneLineForm(text)) {
    case LineForm::kPlain:
      return text.size();
    case LineForm::kSingleQuoted:
      return text.size() + 2 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\''));
    case LineForm::kDoubleQuoted:
      break;
  }
  return text.size() + 2 +
         static_cast<std::size_t>(
             std::count_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\'; }));
}

std::string yamlTextValue(std::string_view original, int key_indent) {
  if (isPrintableAsciiText(original)) return oneLine(original);
  std::string repaired;
  if (!isValidUtf8(original)) {
    for (size_t pos = 0; pos < original.size();) {
      size_t length;
      char32_t cp = decodeAt(original, pos, length);
      appendUtf8(repaired, cp == kInvalid ? kReplacement : cp);
      pos += length;
    }
    original = repaired;
  }
  std::string_view text = original;

  if (text.empty()) return "\"\"";
  bool escape = false;
  for (size_t pos = 0; pos < text.size() && !escape;) {
    size_t length = 0;
    escape = needsEscape(decodeAt(text, pos, length));
    pos += length;
  }
  if (escape) return doubleQuoted(text);
  if (text.find('\n') != std::string_view::npos) return literalBlock(text, key_indent);
  return oneLine(text);
}

}  // namespace hostprep
